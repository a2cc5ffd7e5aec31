/*
 * Turns mail text into UTF-8 for a page, along two separate paths. A header value is scanned once
 * from the left: encodedWordAt finds the encoded words, and their decoded bytes wait in a buffer
 * until other text, another charset or the end of the value forces a conversion. A body flows
 * piece by piece through one converter and, if asked, one line wrapper into a new buffer. Both are
 * finished, in that order, only after the last piece.
 */
#include "webmail/DisplayText.h"

#include <optional>

#include "base/Text.h"
#include "read/HeaderInterpreter.h"
#include "read/MailboxReader.h"
#include "webmail/CharsetConverter.h"
#include "webmail/LineWrapper.h"

namespace vandra {

namespace {

struct EncodedWord {
    std::size_t length = 0;  // of the whole word, "=?" to "?="
    std::string_view charset;
};

// The well-formed encoded word at the start of text, if one is there.
std::optional<EncodedWord> encodedWordAt(std::string_view text) {
    if (text.size() < 8 || text[0] != '=' || text[1] != '?') return std::nullopt;
    const std::size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == 2) return std::nullopt;
    if (charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?') return std::nullopt;
    const char encoding = text[charsetEnd + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') {
        return std::nullopt;
    }
    // The encoded text holds no blank and no "?": its end is the first of
    // either, so no search runs past the next word of a hostile value.
    const std::size_t end = text.find_first_of("? \t\r\n", charsetEnd + 3);
    if (end == std::string_view::npos || text[end] != '?' || end + 1 >= text.size() ||
        text[end + 1] != '=') {
        return std::nullopt;
    }
    const std::string_view charset = text.substr(2, charsetEnd - 2);
    for (const char c : charset) {
        if (Text::isSpace(c)) return std::nullopt;
    }
    // In "=?utf-8?Q?a?=" the charset ends at 7 and the encoded text at 11, so the length is 13.
    return EncodedWord{end + 2, charset};
}

std::string_view withoutLanguage(std::string_view charset) {
    // Without a '*', find gives npos and substr keeps the whole name.
    return charset.substr(0, charset.find('*'));
}

}  // namespace

std::string headerForDisplay(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    // Decoded bytes of the words in one charset not yet converted.
    std::string wordBytes;
    std::string wordCharset;
    const auto convertWords = [&] {
        if (!wordBytes.empty()) out += CharsetConverter::toUtf8(wordBytes, wordCharset);
        wordBytes.clear();
    };
    std::size_t plainStart = 0;
    std::size_t at = 0;
    bool afterWord = false;
    while (at < raw.size()) {
        const std::optional<EncodedWord> word = encodedWordAt(raw.substr(at));
        if (!word) {
            // plainStart stays behind, so the skipped character becomes part of the text before
            // the next word.
            ++at;
            continue;
        }
        std::string_view between = raw.substr(plainStart, at - plainStart);
        bool onlySpace = true;
        for (const char c : between) {
            if (!Text::isSpace(c)) onlySpace = false;
        }
        const std::string_view charset = withoutLanguage(word->charset);
        // Waiting bytes must go out before the text between is written, or they would land after
        // it, and before wordCharset changes, or they would be read in the wrong charset.
        if (!(afterWord && onlySpace) || !Text::equalsNoCase(charset, wordCharset)) convertWords();
        // Blanks between two words are dropped even when the charsets differ. Blanks before the
        // first word are kept, since afterWord is still false.
        if (!(afterWord && onlySpace)) {
            out += CharsetConverter::toUtf8(between, "");
        }
        std::string decodedCharset;
        wordBytes +=
            MailboxReader::decodeWordsOf(raw.substr(at, word->length), decodedCharset, false);
        wordCharset.assign(charset);
        at += word->length;
        plainStart = at;
        afterWord = true;
    }
    convertWords();
    out += CharsetConverter::toUtf8(raw.substr(plainStart), "");
    // This runs last so that line ends which came out of encoded words are caught too. A CR LF
    // pair becomes two blanks.
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return out;
}

void headersForDisplay(Settings& s, SharedString& replyAddress) {
    for (SharedString* value : {&s.subject, &s.from, &s.to, &s.cc, &replyAddress}) {
        *value = headerForDisplay(*value);
    }
}

std::string charsetOf(std::string_view contentType) {
    const std::optional<std::string> charset =
        HeaderInterpreter::parameterValue(contentType, "charset");
    return charset ? *charset : std::string();
}

DisplayedText textForDisplay(const ContentBuffer& content, std::string_view charset, bool wrap) {
    DisplayedText shown;
    if (content.spilled()) shown.text.spill(ContentBuffer::temporaryDirectory());
    CharsetConverter converter(charset);
    LineWrapper wrapper;
    std::string converted;
    std::string lines;
    const auto write = [&](bool atEnd) {
        // The converter may still release text when it finishes, and that text must pass through
        // the wrapper before the wrapper is finished.
        if (atEnd) converter.finish(converted);
        if (wrap) {
            wrapper.add(converted, lines);
            if (atEnd) wrapper.finish(lines);
            shown.text.append(lines);
            lines.clear();
        } else {
            shown.text.append(converted);
        }
        // The string is reused for the next piece; left uncleared, it would put the same text out
        // again.
        converted.clear();
    };
    content.forEachPiece([&](std::string_view piece) {
        converter.convert(piece, converted);
        write(false);
        return true;
    });
    write(true);
    shown.text.finishWriting();
    if (!converter.known()) {
        // The name may come straight from the mail, so it is cut to the limit and made printable
        // before it enters the note.
        shown.note = "This text is in the charset \"" +
                     Text::printable(charset.substr(0, CharsetConverter::kNameLimit)) +
                     "\", which this server does not know: it is shown as Latin-1.";
    }
    return shown;
}

}  // namespace vandra
