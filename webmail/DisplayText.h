// DisplayText: what a page shows of a mail's header values and texts, in
// UTF-8 whatever the mail's charsets.
//
// headerForDisplay decodes the RFC 2047 encoded words of a header value
// ("=?charset?B?...?=", the Q form, "charset*language" allowed), each word
// in its own charset (CharsetConverter); words that follow each other with
// only white space between are joined without it (RFC 2047, section 6.2),
// and the bytes of neighbouring words in the same charset are converted
// together, so a character split over two words stays whole. Text outside
// the words is UTF-8 when it is valid UTF-8, else Latin-1. Line ends and tabs
// become blanks: the value stays on one line. Only well-formed words are
// decoded; anything else is shown as it stands.
//
// charsetOf is the charset parameter of a Content-Type value (empty when it
// has none). textForDisplay converts a text body or part into UTF-8 and,
// with wrap, breaks its long lines (LineWrapper); a spilled text stays
// spilled. Its note is the line the page shows above a text whose charset
// was not known ("" otherwise). headersForDisplay applies headerForDisplay
// to the message settings a page shows (subject, from, to, cc) and to the
// reply address.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "read/ContentBuffer.h"
#include "settings/Settings.h"

namespace vandra {

std::string headerForDisplay(std::string_view raw);
inline SharedString headerForDisplay(const SharedString& raw) {
    return SharedString(headerForDisplay(raw.view()));
}

void headersForDisplay(Settings& settings, SharedString& replyAddress);

std::string charsetOf(std::string_view contentType);

struct DisplayedText {
    ContentBuffer text;
    std::string note;
};

DisplayedText textForDisplay(const ContentBuffer& content, std::string_view charset, bool wrap);

}  // namespace vandra
