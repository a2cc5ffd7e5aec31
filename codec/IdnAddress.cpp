/*
 * Turns domains beyond ASCII into their A-label form with libidn2, alone, inside an address or
 * inside a whole mailbox. ASCII input passes through unchanged and without a host name check.
 * Other domains must be valid UTF-8 before the library sees them, and its result must be a host
 * name before it is handed out. The conversions that return false leave ascii untouched and put
 * the reason in why, while the mailbox form falls back to its input. No state is kept between
 * calls.
 */
#include "codec/IdnAddress.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "base/Text.h"

namespace vandra {

namespace {

// Lets a unique_ptr release text that libidn2 allocated, which has to go back through the
// library's own idn2_free.
struct FreeIdn {
    void operator()(char* text) const { idn2_free(text); }
};

bool isLetterDigitHyphen(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Text::isDigit(c) || c == '-';
}

// The mapping drops or replaces some characters on its own (a blank, an
// underscore or an "@" can vanish from the result), so what comes back is
// checked to be a host name before it is used.
bool isHostName(std::string_view name) {
    if (name.empty() || name.size() > IdnAddress::kDomainLimit) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Two dots in a row, a leading dot or a trailing one give an empty label here, so
        // "example." is refused.
        if (label.empty() || label.size() > IdnAddress::kLabelLimit) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!isLetterDigitHyphen(c)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

bool IdnAddress::isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 127) return false;
    return true;
}

bool IdnAddress::isUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        unsigned long value = 0;
        // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms,
        // and leads above 0xF4 would pass 0x10FFFF, so all of these end in the last branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            // Each further byte adds six bits: C3 BC gives 3, then 3 << 6 | 0x3C = 0xFC, "ü".
            value = value << 6 | (next & 0x3F);
        }
        // The smallest value that needs this length. E0 80 80 passes the byte checks but gives 0,
        // below 0x800, and is refused as overlong; surrogates are refused too.
        const unsigned long least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

bool IdnAddress::toAsciiDomain(std::string_view domain, std::string& ascii, std::string& why) {
    const std::string shown = Text::printable(domain);
    if (isAscii(domain)) {
        ascii.assign(domain);
        return true;
    }
    if (!isUtf8(domain)) {
        why = "the domain '" + shown + "' is not valid UTF-8";
        return false;
    }
    // libidn2 reads a C text: a NUL inside would cut the domain short.
    if (domain.find('\0') != std::string_view::npos || domain.size() > 4 * kDomainLimit) {
        why = "the domain '" + shown + "' is no domain name";
        return false;
    }
    // A string_view need not end in a NUL, which the library relies on, hence the copy.
    const std::string input(domain);
    char* converted = nullptr;
    // Nontransitional processing keeps "ß" as a letter of its own instead of mapping it to "ss".
    const int result =
        idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // Takes ownership before the result is looked at, so every return below frees the text; a null
    // pointer is never passed to the deleter.
    const std::unique_ptr<char, FreeIdn> owned(converted);
    if (result != IDN2_OK || converted == nullptr) {
        why = "the domain '" + shown + "' has no A-label form (" + idn2_strerror(result) + ")";
        return false;
    }
    if (!isHostName(converted)) {
        why = "the domain '" + shown + "' is no host name";
        return false;
    }
    ascii = converted;
    return true;
}

bool IdnAddress::toAsciiAddress(std::string_view address, std::string& ascii, std::string& why) {
    if (isAscii(address)) {
        ascii.assign(address);
        return true;
    }
    // A quoted local part may hold an "@": the domain follows the last one.
    const std::size_t at = address.rfind('@');
    const std::string_view local = address.substr(0, at == std::string_view::npos ? 0 : at);
    // Only domains have an ASCII form, so a local part beyond ASCII cannot be converted.
    if (at == std::string_view::npos || !isAscii(local)) {
        why = "the address '" + Text::printable(address) +
              "' has a local part beyond ASCII, which needs a server that offers SMTPUTF8";
        return false;
    }
    std::string domain;
    if (!toAsciiDomain(address.substr(at + 1), domain, why)) return false;
    ascii.assign(local);
    ascii += '@';
    ascii += domain;
    return true;
}

std::string IdnAddress::withAsciiDomain(std::string_view mailbox) {
    // The address: inside "<...>", else the text before a comment, without
    // the white space around it.
    std::size_t start = 0;
    std::size_t end = mailbox.size();
    // The last "<" counts, since a quoted display name may hold one as well. Without a ">" after
    // it the address runs to the end.
    const std::size_t open = mailbox.rfind('<');
    if (open != std::string_view::npos) {
        start = open + 1;
        const std::size_t close = mailbox.find('>', start);
        if (close != std::string_view::npos) end = close;
    } else {
        const std::size_t comment = mailbox.find('(');
        if (comment != std::string_view::npos) end = comment;
        while (start < end && Text::isSpace(mailbox[start])) ++start;
        while (end > start && Text::isSpace(mailbox[end - 1])) --end;
    }
    const std::string_view address = mailbox.substr(start, end - start);
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::string(mailbox);
    const std::string_view domain = address.substr(at + 1);
    std::string ascii;
    std::string why;
    // The reason for a failed conversion is dropped, so the result can still hold a domain beyond
    // ASCII.
    if (isAscii(domain) || !toAsciiDomain(domain, ascii, why)) return std::string(mailbox);
    std::string out(mailbox.substr(0, start + at + 1));
    out += ascii;
    out += mailbox.substr(end);
    return out;
}

}  // namespace vandra
