/*
 * Turns the list page's sort and search parameters into a key with a direction and into IMAP
 * criteria. Order text from a request is only matched against kKeys, and text() and sortCriteria()
 * write the table's own words back, never the request's. Search words do travel on, so cleanFind
 * and quoted first make them fit an IMAP quoted string.
 */
#include "webmail/ListOrder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/Text.h"

namespace vandra {

namespace {

// Names must be plain lower-case letters a to z, because the upper-case sort words are computed
// from them by arithmetic.
constexpr std::array<std::pair<std::string_view, ListOrder::Key>, 5> kKeys{{
    {"arrival", ListOrder::Key::arrival},
    {"date", ListOrder::Key::date},
    {"from", ListOrder::Key::from},
    {"subject", ListOrder::Key::subject},
    {"size", ListOrder::Key::size},
}};

// Escapes only backslash and quote. A quoted string cannot hold CR or LF, so the text must have
// been through cleanFind before.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

ListOrder::ListOrder(std::string_view text) {
    // The words of a sort ("REVERSE DATE", "SIZE") name the same orders.
    std::string_view word = text;
    const bool reverse = Text::startsWith(word, "REVERSE ");
    if (reverse) word.remove_prefix(8);
    for (const auto& [name, value] : kKeys) {
        std::string upper;
        for (const char c : name) upper += static_cast<char>(c - 'a' + 'A');
        // A bare sort word is ascending, as in IMAP SORT: "SIZE" gives size upwards, "REVERSE
        // SIZE" downwards.
        if (word == upper) {
            key_ = value;
            descending_ = reverse;
            return;
        }
    }
    // Splits the whole text at its first "_": "size_up" gives "size" and "up", while "size" alone
    // has an empty direction and so is descending.
    const std::size_t cut = text.find('_');
    *this = ListOrder(text.substr(0, cut),
                      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
}

ListOrder::ListOrder(std::string_view key, std::string_view direction) {
    for (const auto& [name, value] : kKeys) {
        if (name == key) key_ = value;
    }
    descending_ = direction != "up";
}

std::string_view ListOrder::keyName() const {
    for (const auto& [name, value] : kKeys) {
        if (value == key_) return name;
    }
    return "arrival";
}

std::string ListOrder::text() const {
    if (isDefault()) return {};
    return std::string(keyName()) + (descending_ ? "_down" : "_up");
}

// Arrival gives "" in both directions, so the direction must then be taken from descending().
std::string ListOrder::sortCriteria() const {
    if (key_ == Key::arrival) return {};
    std::string criteria = descending_ ? "REVERSE " : "";
    for (const char c : keyName()) criteria += static_cast<char>(c - 'a' + 'A');
    return criteria;
}

std::string ListOrder::cleanFind(std::string_view text) {
    // Cut before a character, never inside one.
    std::size_t cut = std::min(text.size(), kFindLimit);
    // If a two-byte character fills bytes 199 and 200, text[200] is a continuation byte and the
    // cut moves back to 199.
    if (cut < text.size()) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    }
    std::string out;
    for (const char c : text.substr(0, cut)) {
        // Where char is signed, bytes above 127 are negative and would pass for control characters
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    // Trimmed after the replacement, so line feeds at the ends go too. Cleaning a cleaned text
    // changes nothing, which lets searchCriteria clean again.
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

bool ListOrder::needsUtf8(std::string_view find) {
    for (const char c : find) {
        if (static_cast<unsigned char>(c) > 0x7f) return true;
    }
    return false;
}

std::string ListOrder::searchCriteria(std::string_view find) {
    const std::string words = cleanFind(find);
    if (words.empty()) return {};
    const std::string q = quoted(words);
    // IMAP's OR takes exactly two keys, so three need two: the inner one joins SUBJECT and FROM,
    // the outer one adds BODY.
    return "OR OR SUBJECT " + q + " FROM " + q + " BODY " + q;
}

}  // namespace vandra
