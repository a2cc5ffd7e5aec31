/*
 * Turns HTML into plain text in one pass over the input, with no parse tree. The loop in
 * htmlToText sorts each character into tag text, entity text or visible text, and passes a
 * finished tag or entity to Scan. Scan owns the output and the modes that tags switch on and off,
 * and the loop reads those modes to decide how the next visible characters are written.
 */
#include "compose/HtmlToText.h"

#include <string>
#include <string_view>

#include "base/Text.h"

namespace vandra {

namespace {

constexpr std::size_t kMaxMarkup = 8191;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The output and the modes that outlive a single tag. justBroke means a break has just been
// written, so white space that follows it adds no blank.
struct Scan {
    std::string out;
    bool justBroke = false;
    bool capitals = false;
    bool hidden = false;
    bool preformatted = false;

    // text starts with "<" and ends with the blank the caller adds, so "<b " matches both a bare b
    // tag and one with attributes, yet not "<body ". The tests are prefixes and the first match
    // wins, so their order matters.
    void tag(std::string_view text) {
        static constexpr std::string_view kBreak = "\r\n";
        static constexpr std::string_view kParagraph = "\r\n\r\n";
        if (Text::startsWithNoCase(text, "<br ")) {
            out.append(kBreak);
            justBroke = true;
        } else if (Text::startsWithNoCase(text, "<p ") || Text::startsWithNoCase(text, "</p") ||
                   Text::startsWithNoCase(text, "<div") || Text::startsWithNoCase(text, "</div")) {
            out.append(kParagraph);
            justBroke = true;
            // "</pre" also starts with "</p" and therefore lands in this branch, which makes this
            // the place where preformatted mode ends.
            if (Text::startsWithNoCase(text, "</pre")) preformatted = false;
        } else if (Text::startsWithNoCase(text, "<a ")) {
        } else if (Text::startsWithNoCase(text, "<tr")) {
            out.append(kParagraph);
        } else if (Text::startsWithNoCase(text, "<li")) {
            out.append("\r\n  * ");
        } else if (Text::startsWithNoCase(text, "<hr")) {
            out.append(kBreak).append(72, '-').append(kBreak);
            // The digit test keeps "<head" and "<html" from being taken for headings.
            justBroke = true;
        } else if (Text::startsWithNoCase(text, "<h") && text.size() > 2 && text[2] >= '0' &&
                   text[2] <= '9') {
            out.append(kBreak);
            capitals = true;
        } else if (Text::startsWithNoCase(text, "</h")) {
            out.append(kParagraph);
            capitals = false;
            justBroke = true;
        } else if (Text::startsWithNoCase(text, "<b ")) {
            capitals = true;
        } else if (Text::startsWithNoCase(text, "</b")) {
            capitals = false;
        } else if (Text::startsWithNoCase(text, "<title ")) {
            hidden = true;
        } else if (Text::startsWithNoCase(text, "</title")) {
            hidden = false;
        } else if (Text::startsWithNoCase(text, "<pre ")) {
            preformatted = true;
        } else if (Text::startsWithNoCase(text, "<body ")) {
            // Whatever came before the body (a head without a title tag, say)
            // is not part of the text.
            out.clear();
            justBroke = true;
        }
    }

    // text holds the whole entity with its "&" and ";". A name that is not in the table adds
    // nothing to the output.
    void entity(std::string_view text) {
        static constexpr struct {
            std::string_view name;
            std::string_view text;
        } kEntities[] = {{"&amp;", "&"},   {"&#39;", "'"},  {"&lt;", "<"},     {"&gt;", ">"},
                         {"&quot;", "\""}, {"&nbsp;", " "}, {"&copy;", "(C)"}, {"&reg;", "(R)"}};
        for (const auto& entry : kEntities) {
            if (Text::equalsNoCase(text, entry.name)) {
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
    // Stops storing at the limit but lets the scan go on, so a long tag still ends at its ">".
    auto keep = [&markup](char c) {
        if (markup.size() < kMaxMarkup) markup.push_back(c);
    };
    bool inTag = false;
    bool inEntity = false;
    char quote = 0;

    for (int i = 0; i < length; ++i) {
        const char c = data[i];
        // Carriage returns are dropped before any state is looked at, so a CR LF inside
        // preformatted text comes out as a line feed.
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
            // Quoted attribute values are skipped, quotes included. This is what keeps a ">"
            // inside a value from ending the tag.
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else {
                keep(c);
            }
        } else if (inEntity) {
            keep(c);
        } else if (Text::isSpace(c) && !scan.preformatted) {
            // A run of white space gives one blank, or none right after a break: "a   b" becomes
            // "a b", while blanks after a br tag vanish.
            if (!scan.justBroke) scan.out.push_back(' ');
            while (i + 1 < length && Text::isSpace(data[i + 1])) ++i;
            scan.justBroke = false;
        } else if (!scan.hidden) {
            scan.out.push_back(scan.capitals ? upper(c) : c);
            scan.justBroke = false;
        }
    }
    return SharedString(scan.out);
}

}  // namespace vandra
