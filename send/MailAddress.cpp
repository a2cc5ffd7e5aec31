#include "send/MailAddress.h"

#include <string_view>

#include "base/Text.h"
#include "base/Unquote.h"

namespace vandra {

namespace {

using std::string_view;

// Drops blanks only; a trailing tab stays.
string_view withoutTrailingBlanks(string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

string_view cut(string_view text) {
    return text.substr(0, kAddressPartLimit);
}

// The word after leading white space, as a "%1023s" conversion reads it.
string_view firstWord(string_view text) {
    size_t start = 0;
    while (start < text.size() && Text::isSpace(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !Text::isSpace(text[end])) ++end;
    return cut(text.substr(start, end - start));
}

// The order matters for nested quotes: "'Ann'" first loses the double quotes and then the
// apostrophes, while '"Ann"' loses only the apostrophes.
SharedString unquoteName(string_view name) {
    return unquote(unquote(SharedString(name), '"', false), '\'', false);
}

bool hasBlankOrComma(string_view text) {
    return text.find(' ') != string_view::npos || text.find(',') != string_view::npos;
}

}  // namespace

SharedString displayName(const SharedString& address) {
    const string_view text(address.text());
    const size_t angle = text.find('<');
    if (angle != string_view::npos) {
        return unquoteName(withoutTrailingBlanks(cut(text.substr(0, angle))));
    }
    const size_t open = text.find('(');
    if (open != string_view::npos) {
        const string_view rest = text.substr(open + 1);
        return unquoteName(cut(rest.substr(0, rest.find(')'))));
    }
    return SharedString();
}

SharedString addressPart(const SharedString& address) {
    const string_view text(address.text());
    const size_t angle = text.find('<');
    if (angle != string_view::npos) {
        const string_view rest = text.substr(angle + 1);
        return SharedString(cut(rest.substr(0, rest.find('>'))));
    }
    const size_t open = text.find('(');
    if (open != string_view::npos) {
        return SharedString(withoutTrailingBlanks(cut(text.substr(0, open))));
    }
    return address;
}

SharedString domainPart(const SharedString& address) {
    const SharedString bare = addressPart(address);
    const string_view text(bare.text());
    const size_t at = text.find('@');
    if (at == string_view::npos || at == 0) return SharedString();
    return SharedString(firstWord(text.substr(at + 1)));
}

int isValidAddress(const SharedString& address) {
    const string_view text(address.text());
    const size_t at = text.find('@');
    // The position of "@" is also the length of the local part: 1023 characters pass, 1024 do not.
    if (at == string_view::npos || at == 0 || at > static_cast<size_t>(kAddressPartLimit)) {
        return 0;
    }
    const string_view local = text.substr(0, at);
    const string_view domain = firstWord(text.substr(at + 1));
    if (domain.empty()) return 0;
    if (hasBlankOrComma(local) || hasBlankOrComma(domain)) return 0;
    // One dot anywhere in the domain is enough; "a@localhost" gives 0.
    return domain.find('.') != string_view::npos ? 1 : 0;
}

bool carriesDisplayName(const SharedString& list, const SharedString& name) {
    std::string_view rest = list.view();
    // The last entry has no separator after it, so it is compared before the loop ends. An empty
    // list is therefore compared once, as a single empty entry.
    for (;;) {
        const std::size_t stop = rest.find_first_of(",;");
        std::string_view piece = rest.substr(0, stop);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (displayName(SharedString(piece)) == name) return true;
        if (stop == std::string_view::npos) return false;
        rest.remove_prefix(stop + 1);
    }
}

}  // namespace vandra
