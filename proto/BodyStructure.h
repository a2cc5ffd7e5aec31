// BodyStructure: turns the parenthesized BODYSTRUCTURE of an IMAP FETCH
// response (RFC 3501 sections 7.4.2 and 9, "body") into a list of BodyPart
// records, one per part, containers before their parts.
//
// Section numbers follow RFC 3501 section 6.4.5: the message itself is
// "TEXT" (a single-part message has just this record), the parts of the top
// container are "1", "2", ..., and the parts of a nested container carry its
// number and their own ("1.1", "1.2"). An attached message (message/rfc822)
// is one record; its own parts are not listed.
//
// parse returns the number of records added. Malformed input ends the parse
// with the records found so far. Limits: containers nest at most kMaxDepth
// deep, at most kMaxParts records are added, every text keeps at most
// kTextLimit bytes.
#pragma once

#include <string_view>

#include "base/PointerQueue.h"
#include "proto/BodyPart.h"

namespace vandra {

class BodyStructure {
public:
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxParts = 1000;
    static constexpr std::size_t kTextLimit = 255;

    static int parse(std::string_view text, PointerQueue<BodyPart>& parts);
};

}  // namespace vandra
