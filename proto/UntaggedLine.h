// UntaggedLine: what one untagged IMAP response line ("* ...", RFC 3501
// section 7) tells the reader.
//
// parse recognises, in this order: LIST (attributes, delimiter, name; the
// name with its quotes and escapes undone), CAPABILITY, OK with the response
// codes UIDVALIDITY, UIDNEXT and UNSEEN (and a CAPABILITY code), SORT and
// SEARCH results, and "n EXISTS", "n EXPUNGE", "n FETCH (...)" (UID and
// RFC822.SIZE when present, in any order, and whether it carries message
// data: a BODY[...] or BODYSTRUCTURE item) and "n RECENT". Every other line,
// and every line that does not begin with "* ", is Kind::other. An OK, NO or
// BAD line with the response code [ALERT] sets alert. Literals must already be folded into the
// line as quoted strings.
//
// Limits: numbers are 32-bit (larger ones are clamped); a folder name keeps
// at most kNameLimit bytes; a result list keeps at most kMaxResults numbers
// (as many as the reader's tables hold messages).
// A line that was cut (read only in part) loses its last result number,
// which may itself be cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandra {

class UntaggedLine {
public:
    static constexpr std::size_t kNameLimit = 255;
    // As many as the reader's tables hold messages.
    static constexpr std::size_t kMaxResults = std::size_t{1} << 22;

    enum class Kind { other, list, capability, ok, results, exists, expunge, fetch, recent };

    static UntaggedLine parse(std::string_view line, bool cut = false);
    // Sets idle and sort when text holds " IDLE" or " SORT" (any case), and
    // move and uidPlus for " MOVE" (RFC 6851) and " UIDPLUS" (RFC 4315).
    static void readCapabilities(std::string_view text, bool& idle, bool& sort);
    static void readCapabilities(std::string_view text, bool& idle, bool& sort, bool& move,
                                 bool& uidPlus);

    Kind kind = Kind::other;

    // LIST
    std::string folder;
    bool noSelect = false;
    bool trash = false;  // the special use \Trash (RFC 6154)

    // CAPABILITY, or an OK with a CAPABILITY response code
    bool capabilities = false;
    bool idle = false;
    bool sort = false;
    bool move = false;
    bool uidPlus = false;

    // OK response codes
    std::optional<std::uint32_t> uidValidity;
    std::optional<std::uint32_t> uidNext;
    std::optional<std::uint32_t> unseen;
    // [ALERT]: text the server wants the user to see
    bool alert = false;

    // SORT, SEARCH
    std::vector<std::uint32_t> results;

    // EXISTS, RECENT: the count; EXPUNGE, FETCH: the message number
    std::uint32_t number = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> size;
    // FETCH: a BODY[...] or BODYSTRUCTURE item (not only flags or UID)
    bool messageData = false;
    // FETCH with a FLAGS item: whether it holds \Deleted
    std::optional<bool> deleted;
};

}  // namespace vandra
