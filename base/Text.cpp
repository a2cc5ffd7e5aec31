/*
 * Compares, searches, cleans and escapes byte text, keeping no state between calls. The case-blind
 * tests form a chain: findNoCase() tries startsWithNoCase() at each position, which hands a slice
 * to equalsNoCase(), so case folding is decided in lower() alone.
 */
#include "base/Text.h"

namespace vandra {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool Text::startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t Text::findNoCase(std::string_view text, std::string_view word, std::size_t from) {
    // The bound stops where the rest is shorter than word: 7 bytes and a 3-byte word give starts 0
    // to 4.
    for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
        if (startsWithNoCase(text.substr(at), word)) return at;
    }
    return std::string_view::npos;
}

bool Text::equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int Text::hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Text::printable(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string shown(text);
    for (char& c : shown) {
        // As unsigned values, bytes from 128 up pass the test below, so UTF-8 text stays intact.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 32 && c != '\t') || byte == 127) c = '?';
    }
    return shown;
}

void Text::appendHtml(std::string& out, std::string_view text, HtmlQuotes quotes) {
    // Each input byte is handled once and out is only appended to, so the "&" of an added entity
    // is not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += quotes == kHtmlPlain ? "\"" : "&quot;";
                break;
            case '\'':
                out += quotes == kHtmlQuotes ? "&#39;" : "'";
                break;
            default:
                out += c;
        }
    }
}

bool Text::readCutLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    // Reading the buffer directly leaves the stream's eof and fail flags unset, so callers must go
    // by the return value.
    std::streambuf* source = in.rdbuf();
    if (source == nullptr) return false;
    int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    while (c != std::char_traits<char>::eof() && c != '\n') {
        // Bytes past the limit are still consumed, so the next call starts on the next line:
        // "abcdef" with limit 4 yields "abcd".
        if (line.size() < limit) line += static_cast<char>(c);
        c = source->sbumpc();
    }
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return true;
}

}  // namespace vandra
