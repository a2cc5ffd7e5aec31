/*
 * Turns values into IMAP quoted strings for command lines and reads quoted strings, atoms and NIL
 * back from server lines, keeping no state between calls.
 */
#include "proto/ImapQuote.h"

#include "net/Command.h"

namespace vandra {

namespace {

bool isAtomEnd(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n';
}

}  // namespace

bool ImapQuote::quote(std::string_view value, std::string& out) {
    // The same guard as every command line of the exchange.
    if (!Command::isSafe(value)) return false;
    // Cleared only after the guard, so a refusal leaves out as it was; value must not view out's
    // own storage, which is emptied before the copy.
    out.clear();
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (const char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return true;
}

std::string_view ImapQuote::stripQuotes(std::string_view value) {
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    // A lone quote is already gone by now, so emptiness is tested again before back().
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return value;
}

std::size_t ImapQuote::unquote(std::string_view text, std::size_t at, std::string& out,
                               std::size_t limit, bool* isNil) {
    out.clear();
    if (isNil != nullptr) *isNil = false;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size() || text[at] == '(' || text[at] == ')' || text[at] == '\r' ||
        text[at] == '\n') {
        return std::string_view::npos;
    }
    if (text[at] == '"') {
        ++at;
        while (at < text.size() && text[at] != '"') {
            // Skipping the backslash keeps an escaped quote from ending the string; a backslash
            // that ends the text is kept.
            if (text[at] == '\\' && at + 1 < text.size()) ++at;
            if (out.size() < limit) out.push_back(text[at]);
            ++at;
        }
        // An unterminated string ends with the line.
        return at < text.size() ? at + 1 : at;
    }
    const std::size_t start = at;
    while (at < text.size() && !isAtomEnd(text[at])) ++at;
    const std::string_view atom = text.substr(start, at - start);
    // Only a bare NIL gets here, as the quoted word returned above; out is still empty.
    if (atom.size() == 3 && (atom[0] == 'N' || atom[0] == 'n') &&
        (atom[1] == 'I' || atom[1] == 'i') && (atom[2] == 'L' || atom[2] == 'l')) {
        if (isNil != nullptr) *isNil = true;
        return at;
    }
    out.assign(atom.substr(0, limit));
    return at;
}

}  // namespace vandra
