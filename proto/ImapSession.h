// ImapSession: the rules of an IMAP session (RFC 3501) that the reader and the
// appender share, so that the two clients cannot read the same server line
// two ways.
//
// parseReferral reads a login referral (RFC 2221) from a reply line:
// "[REFERRAL IMAP://user;AUTH=*@host:port/]" anywhere in the line, the scheme
// in any case; user and host are %-decoded and cut at kReferralFieldLimit
// bytes; the port is kept only when it is 1 to 5 digits. False when the line
// holds no referral or the URL names no host. target is where to connect for
// a referral: its own port, or the given one when it names none.
//
// offers tells whether a "* CAPABILITY" line (or the text of a CAPABILITY
// response code) lists a capability; capability names compare without case.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class ImapSession {
public:
    static constexpr std::size_t kReferralFieldLimit = 255;

    // Where a LOGIN referral points.
    struct Referral {
        SharedString user;  // empty when the URL names none
        SharedString host;
        SharedString service;  // empty when the URL names no port
        const SharedString& serviceOr(const SharedString& standard) const {
            return service.empty() ? standard : service;
        }
    };

    static bool parseReferral(std::string_view line, Referral& out);
    static bool offers(std::string_view capabilities, std::string_view capability);
    // Where word first stands in text at or after from, letters compared
    // without case; npos when nowhere.
    static std::size_t findNoCase(std::string_view text, std::string_view word,
                                  std::size_t from = 0);
};

}  // namespace vandra
