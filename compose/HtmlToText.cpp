#include "compose/HtmlToText.h"

#include <string>
#include <string_view>

namespace vandra {

namespace {

constexpr std::size_t kMaxMarkup = 8191;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool equalsLower(std::string_view text, std::string_view other) {
    return text.size() == other.size() && startsWith(text, other);
}

struct Scan {
    std::string out;
    bool justBroke = false;
    bool capitals = false;
    bool hidden = false;
    bool preformatted = false;

    void tag(std::string_view text) {
        static constexpr std::string_view kBreak = "\r\n";
        static constexpr std::string_view kParagraph = "\r\n\r\n";
        if (startsWith(text, "<br ")) {
            out.append(kBreak);
            justBroke = true;
        } else if (startsWith(text, "<p ") || startsWith(text, "</p") || startsWith(text, "<div") ||
                   startsWith(text, "</div")) {
            out.append(kParagraph);
            justBroke = true;
            if (startsWith(text, "</pre")) preformatted = false;
        } else if (startsWith(text, "<a ")) {
        } else if (startsWith(text, "<tr")) {
            out.append(kParagraph);
        } else if (startsWith(text, "<li")) {
            out.append("\r\n  * ");
        } else if (startsWith(text, "<hr")) {
            out.append(kBreak).append(72, '-').append(kBreak);
            justBroke = true;
        } else if (startsWith(text, "<h") && text.size() > 2 && text[2] >= '0' && text[2] <= '9') {
            out.append(kBreak);
            capitals = true;
        } else if (startsWith(text, "</h")) {
            out.append(kParagraph);
            capitals = false;
            justBroke = true;
        } else if (startsWith(text, "<b ")) {
            capitals = true;
        } else if (startsWith(text, "</b")) {
            capitals = false;
        } else if (startsWith(text, "<title ")) {
            hidden = true;
        } else if (startsWith(text, "</title")) {
            hidden = false;
        } else if (startsWith(text, "<pre ")) {
            preformatted = true;
        } else if (startsWith(text, "<body ")) {
            // Whatever came before the body (a head without a title tag, say)
            // is not part of the text.
            out.clear();
            justBroke = true;
        }
    }

    void entity(std::string_view text) {
        static constexpr struct {
            std::string_view name;
            std::string_view text;
        } kEntities[] = {{"&amp;", "&"},   {"&#39;", "'"},  {"&lt;", "<"},     {"&gt;", ">"},
                         {"&quot;", "\""}, {"&nbsp;", " "}, {"&copy;", "(C)"}, {"&reg;", "(R)"}};
        for (const auto& entry : kEntities) {
            if (equalsLower(text, entry.name)) {
                out.append(entry.text);
                return;
            }
        }
    }
};

}  // namespace

SharedString htmlToText(const char* data, int length) {
    if (data == nullptr || length <= 0) return {};
    Scan scan;
    scan.out.reserve(static_cast<std::size_t>(length));

    // Tag and entity text share one store, as an "&" inside a tag or a "<"
    // inside an entity restarts it.
    std::string markup;
    markup.reserve(64);
    auto keep = [&markup](char c) {
        if (markup.size() < kMaxMarkup) markup.push_back(c);
    };
    bool inTag = false;
    bool inEntity = false;
    char quote = 0;

    for (int i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (inTag && c == '>' && quote == 0) {
            markup.push_back(' ');
            scan.tag(markup);
            inTag = false;
        } else if (!inTag && c == '<') {
            inTag = true;
            markup.assign(1, '<');
            quote = 0;
        } else if (inEntity && c == ';') {
            markup.push_back(';');
            scan.entity(markup);
            inEntity = false;
        } else if (!inEntity && c == '&') {
            inEntity = true;
            markup.assign(1, '&');
        } else if (inTag) {
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else {
                keep(c);
            }
        } else if (inEntity) {
            keep(c);
        } else if (isSpace(c) && !scan.preformatted) {
            if (!scan.justBroke) scan.out.push_back(' ');
            while (i + 1 < length && isSpace(data[i + 1])) ++i;
            scan.justBroke = false;
        } else if (!scan.hidden) {
            scan.out.push_back(scan.capitals ? upper(c) : c);
            scan.justBroke = false;
        }
    }
    return SharedString(scan.out);
}

}  // namespace vandra
