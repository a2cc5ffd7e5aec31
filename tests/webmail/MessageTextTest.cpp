#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/ContentBuffer.h"
#include "webmail/CharsetConverter.h"
#include "webmail/DisplayText.h"
#include "webmail/LineWrapper.h"
#include "webmail/ReplyText.h"

namespace vandra::test {
namespace {

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

TEST(CharsetConverterTest, TextsBecomeUtf8) {
    struct Case {
        const char* charset;
        std::string in;
        std::string out;
        bool known;
    };
    const std::vector<Case> cases = {
        {"iso-8859-1",
         "Gr\xFC\xDF"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        // The Windows letters that mails labelled Latin-1 carry.
        {"ISO-8859-1", "\x93quoted\x94 \x80", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC", true},
        {"utf-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        // Bytes that are no UTF-8: marked, never dropped.
        {"utf-8",
         "a\xFF"
         "b\xC3",
         "a" + kMark + "b" + kMark, true},
        {"utf-8", "\xED\xA0\x80", kMark + kMark + kMark, true},  // a surrogate
        {"utf-8", "\xC0\xAF", kMark + kMark, true},              // an overlong "/"
        // No charset, or US-ASCII: valid UTF-8 stays, anything else is Latin-1.
        {"", "caf\xC3\xA9 caf\xE9", "caf\xC3\xA9 caf\xC3\xA9", true},
        {"us-ascii", "\xE9", "\xC3\xA9", true},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         true},
        {"windows-1252", "\x80", "\xE2\x82\xAC", true},
        {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC", true},
        // A stateful charset ends in its first state.
        {"iso-2022-jp", "\x1B$BF|K\\\x1B(B!", "\xE6\x97\xA5\xE6\x9C\xAC!", true},
        // Unknown, or a name that is no charset name: Latin-1, and said so.
        {"x-no-such-charset", "\xE9", "\xC3\xA9", false},
        {"../../etc/passwd", "\xE9", "\xC3\xA9", false},
        {"utf-8//TRANSLIT", "\xE9", "\xC3\xA9", false},
        // The language of RFC 2231 is no part of the name.
        {"utf-8*de", "\xC3\xBC", "\xC3\xBC", true},
        // Controls other than tab and the line ends are no text for a page.
        {"utf-8", std::string("a\0b\x1B[2J\tc\r\n\xC2\x85", 12),
         "a" + kMark + "b" + kMark + "[2J\tc\r\n" + kMark, true},
    };
    for (const Case& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(CharsetConverter::toUtf8(c.in, c.charset, &known), c.out) << c.charset;
        EXPECT_EQ(known, c.known) << c.charset;
    }
}

TEST(CharsetConverterTest, ASequenceCutBetweenPiecesStaysWhole) {
    for (const auto& [charset, text] : std::vector<std::pair<std::string, std::string>>{
             {"utf-8", "\xE6\x97\xA5\xE6\x9C\xAC"}, {"shift_jis", "\x93\xFA\x96\x7B"}}) {
        const std::string whole = CharsetConverter::toUtf8(text, charset);
        for (std::size_t cut = 1; cut < text.size(); ++cut) {
            CharsetConverter converter(charset);
            std::string out;
            converter.convert(text.substr(0, cut), out);
            converter.convert(text.substr(cut), out);
            converter.finish(out);
            EXPECT_EQ(out, whole) << charset << " cut at " << cut;
        }
    }
    // A sequence that never completes is marked at the end.
    CharsetConverter converter("utf-8");
    std::string out;
    converter.convert("ok\xE6\x97", out);
    converter.finish(out);
    EXPECT_EQ(out, "ok" + kMark + kMark);
}

TEST(DisplayTextTest, HeaderValuesAreDecodedEachInItsCharset) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=?iso-8859-1?q?Gr=FC=DFe?= aus Bern",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus Bern"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"=?utf-8?q?J=C3=B6rg_M?= <j@x.test>", "J\xC3\xB6rg M <j@x.test>"},
        // Words side by side: the blanks between them are no text.
        {"=?utf-8?q?a?= =?utf-8?q?b?=\r\n =?iso-8859-1?q?=E9?=", "ab\xC3\xA9"},
        // A character split over two words stays whole.
        {"=?utf-8?B?5pc=?= =?utf-8?B?peacrA==?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"=?koi8-r?b?8NLJ18XU?= world", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world"},
        {"=?utf-8*en?q?hi?=", "hi"},
        // Not words: shown as they stand.
        {"a=?b c", "a=?b c"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"=?utf-8?q?no end", "=?utf-8?q?no end"},
        {"1+1=?2", "1+1=?2"},
        {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        {"=?utf-8?q?a?b?= =?utf-8?q?c?=", "=?utf-8?q?a?b?= c"},
        // Text outside the words: UTF-8 as it is, else Latin-1.
        {"caf\xC3\xA9 =?utf-8?q?ok?=", "caf\xC3\xA9 ok"},
        {"caf\xE9", "caf\xC3\xA9"},
        // The value stays on one line, whatever a word holds.
        {"=?utf-8?q?a=0D=0Ab?=\tc", "a  b c"},
        {"=?utf-8?q?=1B]0;x=07?=", kMark + "]0;x" + kMark},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(headerForDisplay(std::string_view(raw)), shown) << raw;
}

TEST(DisplayTextTest, BodiesAreConvertedAndWrapped) {
    const std::string line(100, 'x');
    DisplayedText shown =
        textForDisplay(ContentBuffer("\xE9t\xE9\n" + line + "\n"), "iso-8859-1", true);
    EXPECT_EQ(shown.text.str(),
              "\xC3\xA9t\xC3\xA9\n" + line.substr(0, 80) + "\n" + line.substr(80) + "\n");
    EXPECT_EQ(shown.note, "");
    // HTML is not wrapped: the cleaner and the browser lay it out.
    EXPECT_EQ(textForDisplay(ContentBuffer(line), "", false).text.str(), line);
    shown = textForDisplay(ContentBuffer("\xE9"), "x-martian", true);
    EXPECT_EQ(shown.text.str(), "\xC3\xA9");
    EXPECT_EQ(shown.note,
              "This text is in the charset \"x-martian\", which this server does not know: it is "
              "shown as Latin-1.");
    EXPECT_EQ(charsetOf("text/plain; format=flowed; charset=\"ISO-8859-15\""), "ISO-8859-15");
    EXPECT_EQ(charsetOf("text/plain"), "");

    // A body too large for memory stays in its file and is converted whole.
    ContentBuffer large;
    large.spill(ContentBuffer::temporaryDirectory());
    std::string expected;
    while (large.size() < 3 * ContentBuffer::kReadBlock) {
        large.append(
            "Gr\xFC\xDF"
            "e\n");
        expected +=
            "Gr\xC3\xBC\xC3\x9F"
            "e\n";
    }
    large.finishWriting();
    shown = textForDisplay(large, "latin1", true);
    EXPECT_TRUE(shown.text.spilled());
    EXPECT_EQ(shown.text.str(), expected);
}

TEST(LineWrapperTest, LongLinesBreakAtABlankOrAtTheColumn) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"short line\n", 20, "short line\n"},
        {"one two three four", 10, "one two \nthree four"},
        {"abcdefghijkl", 5, "abcde\nfghij\nkl"},
        {"12345 123456789", 5, "12345\n \n12345\n6789"},
        {"exactly10!\nnext", 10, "exactly10!\nnext"},
        // Characters, not bytes, fill the column; a carriage return fills none.
        {"\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC", 2, "\xC3\xBC\xC3\xBC\n\xC3\xBC\xC3\xBC"},
        {"abcd\r\n", 4, "abcd\r\n"},
    };
    for (const auto& [in, column, out] : cases) {
        EXPECT_EQ(LineWrapper::wrapped(in, column), out) << in;
        // The same in pieces of one byte.
        LineWrapper wrapper(column);
        std::string pieces;
        for (const char c : in) wrapper.add(std::string_view(&c, 1), pieces);
        wrapper.finish(pieces);
        EXPECT_EQ(pieces, out) << in;
    }
}

TEST(ReplyTextTest, QuotesThePlainTextElseTheHtmlAsText) {
    ReplyText both;
    both.offer(ContentBuffer("This is a multi-part message in MIME format.\n"),
               "multipart/mixed; boundary=x");
    both.offer(ContentBuffer("<p>Hello <b>there</b></p>"), "text/html");
    both.offer(ContentBuffer("Gr\xFC\xDF"
                             "e\n"),
               "text/plain; charset=iso-8859-1");
    both.offer(ContentBuffer("later text\n"), "text/plain");
    EXPECT_EQ(both.text().str(),
              "Gr\xC3\xBC\xC3\x9F"
              "e\n");

    ReplyText html;
    html.offer(ContentBuffer("\n"), "text/plain");
    html.offer(ContentBuffer("<html><head><style>p{}</style></head><body><p>Gr\xC3\xBC\xC3\x9F"
                             "e &amp; more</p><p>line 2</p></body></html>"),
               "text/html; charset=utf-8");
    const std::string text = html.text().str();
    EXPECT_NE(text.find("Gr\xC3\xBC\xC3\x9F"
                        "e & more"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("more\n\nline 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << text;

    // A text whose HTML shows nothing counts as none.
    ReplyText empty;
    empty.offer(ContentBuffer("<p><img src=x></p>"), "text/html");
    EXPECT_EQ(empty.text().str(), "");

    ReplyText other;
    other.offer(ContentBuffer("BEGIN:VCALENDAR\n"), "text/calendar");
    EXPECT_EQ(other.text().str(), "BEGIN:VCALENDAR\n");
    EXPECT_EQ(ReplyText().text().str(), "");
}

}  // namespace
}  // namespace vandra::test
