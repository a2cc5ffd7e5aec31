#include "proto/UntaggedLine.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"
#include "proto/ImapQuote.h"
#include "proto/ImapSession.h"

namespace vandra {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits at text[at] as a 32-bit number (clamped); nothing when there are none.
std::optional<std::uint32_t> numberAt(std::string_view text, std::size_t& at) {
    if (at >= text.size() || !isDigit(text[at])) return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        if (value <= std::numeric_limits<std::uint32_t>::max()) {
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        }
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        value = std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

void skipBlanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
}

// The number after a word in the text: the word, the rest of its non-blank
// run, blanks, then the digits ("[UIDNEXT 42]", "UID 17").
std::optional<std::uint32_t> numberAfter(std::string_view text, std::size_t word) {
    if (word == std::string_view::npos) return std::nullopt;
    std::size_t at = word;
    while (at < text.size() && text[at] != ' ') ++at;
    skipBlanks(text, at);
    return numberAt(text, at);
}

// A data item name inside a FETCH list: preceded by "(" or a blank and
// followed by a blank, so "UID" is not found inside another name.
std::size_t findItem(std::string_view text, std::string_view item) {
    for (std::size_t at = Text::findNoCase(text, item); at != std::string_view::npos;
         at = Text::findNoCase(text, item, at + 1)) {
        const bool before = at > 0 && (text[at - 1] == '(' || text[at - 1] == ' ');
        const std::size_t end = at + item.size();
        if (before && end < text.size() && text[end] == ' ') return at;
    }
    return std::string_view::npos;
}

// An item whose name runs on into its section ("BODY[HEADER]"): preceded by
// "(" or a blank, so "XBODY[" is not taken for it.
std::size_t findDataItem(std::string_view text, std::string_view item) {
    for (std::size_t at = Text::findNoCase(text, item); at != std::string_view::npos;
         at = Text::findNoCase(text, item, at + 1)) {
        if (at > 0 && (text[at - 1] == '(' || text[at - 1] == ' ')) return at;
    }
    return std::string_view::npos;
}

std::string_view firstWord(std::string_view text) {
    const std::size_t end = text.find(' ');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// "* LIST (\HasNoChildren) "/" "Sent""
bool parseList(std::string_view rest, UntaggedLine& out) {
    std::size_t at = 0;
    skipBlanks(rest, at);
    std::string_view attributes;
    if (at < rest.size() && rest[at] == '(') {
        const std::size_t close = rest.find(')', at);
        if (close == std::string_view::npos) return false;
        attributes = rest.substr(at + 1, close - at - 1);
        at = close + 1;
    } else {
        attributes = firstWord(rest.substr(at));
        at += attributes.size();
    }
    if (at >= rest.size()) return false;

    std::string delimiter;
    at = ImapQuote::unquote(rest, at, delimiter, UntaggedLine::kNameLimit);
    if (at == std::string_view::npos) return false;
    std::string name;
    bool nil = false;
    if (ImapQuote::unquote(rest, at, name, UntaggedLine::kNameLimit, &nil) ==
            std::string_view::npos ||
        nil) {
        return false;
    }

    for (std::size_t pos = 0; pos < attributes.size();) {
        while (pos < attributes.size() && attributes[pos] == ' ') ++pos;
        const std::string_view attribute = firstWord(attributes.substr(pos));
        if (Text::equalsNoCase(attribute, "\\Noselect")) out.noSelect = true;
        if (Text::equalsNoCase(attribute, "\\Trash")) out.trash = true;
        pos += attribute.size();
    }
    out.kind = UntaggedLine::Kind::list;
    out.folder = std::move(name);
    return true;
}

// " WORD" ending at a blank, "]" or the end: "MOVE" is not "MOVEX".
bool hasWord(std::string_view text, std::string_view word) {
    for (std::size_t at = Text::findNoCase(text, word); at != std::string_view::npos;
         at = Text::findNoCase(text, word, at + 1)) {
        const std::size_t end = at + word.size();
        if (at > 0 && text[at - 1] == ' ' &&
            (end == text.size() || text[end] == ' ' || text[end] == ']' || text[end] == '\r' ||
             text[end] == '\n')) {
            return true;
        }
    }
    return false;
}

// "FLAGS (\Seen \Deleted)": whether \Deleted is among them.
std::optional<bool> deletedFlag(std::string_view items) {
    const std::size_t item = findItem(items, "FLAGS");
    if (item == std::string_view::npos) return std::nullopt;
    const std::size_t open = items.find('(', item);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = items.find(')', open);
    const std::string_view flags =
        items.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    for (std::size_t at = 0; at < flags.size();) {
        while (at < flags.size() && flags[at] == ' ') ++at;
        const std::string_view flag = firstWord(flags.substr(at));
        if (Text::equalsNoCase(flag, "\\Deleted")) return true;
        at += std::max<std::size_t>(flag.size(), 1);
    }
    return false;
}

void parseResults(std::string_view rest, bool cut, UntaggedLine& out) {
    out.kind = UntaggedLine::Kind::results;
    std::size_t at = 0;
    for (;;) {
        skipBlanks(rest, at);
        const std::optional<std::uint32_t> number = numberAt(rest, at);
        if (!number) break;
        // The last number of a cut line may be only its first digits.
        if (cut && at >= rest.size()) break;
        if (out.results.size() < UntaggedLine::kMaxResults) out.results.push_back(*number);
    }
}

void parseOk(std::string_view text, UntaggedLine& out) {
    out.kind = UntaggedLine::Kind::ok;
    out.uidValidity = numberAfter(text, Text::findNoCase(text, "UIDVALIDITY"));
    out.uidNext = numberAfter(text, Text::findNoCase(text, "UIDNEXT"));
    out.unseen = numberAfter(text, Text::findNoCase(text, "UNSEEN"));
    const std::size_t code = Text::findNoCase(text, "[CAPABILITY ");
    if (code != std::string_view::npos) {
        const std::size_t end = text.find(']', code);
        out.capabilities = true;
        UntaggedLine::readCapabilities(
            text.substr(code, end == std::string_view::npos ? std::string_view::npos : end - code),
            out.idle, out.sort, out.move, out.uidPlus);
    }
}

}  // namespace

void UntaggedLine::readCapabilities(std::string_view text, bool& idle, bool& sort) {
    bool move = false;
    bool uidPlus = false;
    readCapabilities(text, idle, sort, move, uidPlus);
}

void UntaggedLine::readCapabilities(std::string_view text, bool& idle, bool& sort, bool& move,
                                    bool& uidPlus) {
    if (Text::findNoCase(text, " IDLE") != std::string_view::npos) idle = true;
    if (Text::findNoCase(text, " SORT") != std::string_view::npos) sort = true;
    if (hasWord(text, "MOVE")) move = true;
    if (hasWord(text, "UIDPLUS")) uidPlus = true;
}

UntaggedLine UntaggedLine::parse(std::string_view line, bool cut) {
    UntaggedLine out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 2 || line[0] != '*' || line[1] != ' ') return out;
    const std::string_view rest = line.substr(2);

    if (Text::startsWithNoCase(rest, "LIST ") && parseList(rest.substr(5), out)) return out;
    if (Text::startsWithNoCase(rest, "CAPABILITY ")) {
        out.kind = Kind::capability;
        out.capabilities = true;
        readCapabilities(line, out.idle, out.sort, out.move, out.uidPlus);
        return out;
    }
    if (Text::startsWithNoCase(rest, "OK ")) {
        parseOk(rest.substr(3), out);
        out.alert = Text::startsWithNoCase(rest.substr(3), "[ALERT]");
        return out;
    }
    if (Text::startsWithNoCase(rest, "NO [ALERT]") || Text::startsWithNoCase(rest, "BAD [ALERT]")) {
        out.alert = true;
        return out;
    }
    for (const std::string_view word : {std::string_view("SORT"), std::string_view("SEARCH")}) {
        if (Text::startsWithNoCase(rest, word) &&
            (rest.size() == word.size() || rest[word.size()] == ' ')) {
            parseResults(rest.substr(word.size()), cut, out);
            return out;
        }
    }

    std::size_t at = 0;
    const std::optional<std::uint32_t> number = numberAt(rest, at);
    if (!number || at >= rest.size() || rest[at] != ' ') return out;
    skipBlanks(rest, at);
    const std::string_view word = firstWord(rest.substr(at));
    out.number = *number;
    if (Text::equalsNoCase(word, "EXISTS")) {
        out.kind = Kind::exists;
    } else if (Text::equalsNoCase(word, "RECENT")) {
        out.kind = Kind::recent;
    } else if (Text::equalsNoCase(word, "EXPUNGE")) {
        out.kind = Kind::expunge;
    } else if (Text::equalsNoCase(word, "FETCH")) {
        out.kind = Kind::fetch;
        const std::string_view items = rest.substr(at + word.size());
        out.uid = numberAfter(items, findItem(items, "UID"));
        out.size = numberAfter(items, findItem(items, "RFC822.SIZE"));
        out.messageData = findItem(items, "BODYSTRUCTURE") != std::string_view::npos ||
                          findDataItem(items, "BODY[") != std::string_view::npos;
        out.deleted = deletedFlag(items);
    }
    return out;
}

}  // namespace vandra
