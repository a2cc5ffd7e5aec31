/*
 * Sorts the texts of a message into three slots, plain, HTML and other, as offer is called in
 * reading order; each slot keeps its first text that is not blank. text picks one slot by rank, so
 * its answer is final only after the last offer.
 */
#include "webmail/ReplyText.h"

#include <climits>

#include "base/Text.h"
#include "compose/HtmlToText.h"
#include "read/HeaderInterpreter.h"
#include "webmail/CharsetConverter.h"
#include "webmail/DisplayText.h"

namespace vandra {

namespace {

bool blank(std::string_view text) {
    for (const char c : text) {
        if (!Text::isSpace(c)) return false;
    }
    return true;
}

}  // namespace

void ReplyText::offer(const ContentBuffer& content, std::string_view contentType) {
    if (!plain_.empty() || content.empty()) return;
    const std::string type = HeaderInterpreter::mediaType(contentType);
    const bool html = type == "text/html";
    const bool plain = type.empty() || type == "text/plain";
    // A filled slot refuses a second text of its kind, but plain text still gets past, since it
    // outranks both others.
    if ((html && !html_.empty()) || (!html && !plain && !other_.empty())) return;
    const std::string text = CharsetConverter::toUtf8(content.str(), charsetOf(contentType));
    if (blank(text)) return;
    if (plain) {
        plain_ = text;
    } else if (html) {
        const int length = text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
        // The converter writes CR LF line ends, and the breaks of the first
        // and last blocks: the quote needs neither.
        const SharedString converted = htmlToText(text.data(), length);
        // Paragraphs keep one empty line between them, not the converter's two.
        std::string lines;
        for (const char c : converted.view()) {
            if (c == '\r') continue;
            // With two line ends kept, a third is dropped: "a\n\n\n\nb" becomes "a\n\nb". This
            // counts right only because the CRs between them are already gone.
            if (c == '\n' && lines.size() >= 2 && lines[lines.size() - 1] == '\n' &&
                lines[lines.size() - 2] == '\n')
                continue;
            lines += c;
        }
        const std::size_t first = lines.find_first_not_of(" \n");
        const std::size_t last = lines.find_last_not_of(" \n");
        // HTML that leaves no words keeps the slot empty, so a later HTML part can still fill it.
        if (first == std::string::npos) return;
        html_ = lines.substr(first, last - first + 1) + "\n";
    } else {
        other_ = text;
    }
}

SharedString ReplyText::text() const {
    if (!plain_.empty()) return SharedString(plain_);
    if (!html_.empty()) return SharedString(html_);
    return SharedString(other_);
}

}  // namespace vandra
