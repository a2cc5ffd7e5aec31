/*
 * Drives the message parser over in-memory text and fixture files and compares the header fields,
 * the body and the parts that come out. Most tests build a StringReader, set its options, parse
 * either at the exact size or up to a lone dot, and then read the fields or take the parts.
 * Options have to be set before the parse, and part fields such as partName describe a part after
 * it has been taken from the lists. Further tests cover content moved to spool files, limits on
 * oversized input, and how far the input was consumed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StringReader.h"
#include "codec/Base64Encoder.h"
#include "codec/MemoryOutputStream.h"
#include "read/MessageParser.h"
#include "read/ParserLimits.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::fixture;
using test::StringReader;
using test::takeParts;

// Parses a fixture as a file reader would (exact size) and returns the reader.
struct Parsed {
    // The options are set between building the reader and parsing, as they steer the parse itself.
    // Encoded words are decoded here, which a bare StringReader in the other tests does not ask
    // for.
    explicit Parsed(const std::string& text, int extract = 0, int preferHtml = 0) : reader(text) {
        reader.extract = extract;
        reader.preferHtml = preferHtml;
        reader.decodeWords = 1;
        result = reader.parseAll();
    }
    StringReader reader;
    // What parseAll returned; it is 1 even for an empty message.
    int result = 0;
};

// Returns what the parse prints at the given level. GoogleTest allows one stdout capture at a
// time, so calls must not be nested.
std::string traceOf(const std::string& text, int verbose, int extract = 1) {
    StringReader reader(text);
    reader.verbose = verbose;
    reader.extract = extract;
    testing::internal::CaptureStdout();
    reader.parseAll();
    return testing::internal::GetCapturedStdout();
}

// Encodes with line breaks after 76 characters, as mail carries it.
std::string base64Lines(const std::string& data) {
    MemoryOutputStream out;
    Base64Encoder encoder(out, 76);
    encoder.write(data.data(), static_cast<int>(data.size()));
    // Writes the last incomplete group and its padding; without it up to two bytes at the end of
    // the data would be missing.
    encoder.finish();
    return std::string(out.view());
}

// Gives the data lines, the empty line and "end", but no begin line: the caller puts that in front
// with the file name.
std::string uuLines(const std::string& data) {
    std::string text;
    // Zero is written as a backquote rather than a blank, since blanks at a line's end can get
    // lost. Other values move up by 32: 1 is "!".
    const auto sextet = [](unsigned value) {
        return static_cast<char>(value == 0 ? '`' : value + 32);
    };
    // A full line holds 45 bytes, which is 15 groups of three or 60 characters, and starts with
    // "M" (45 + 32 = 77).
    for (std::size_t at = 0; at < data.size(); at += 45) {
        const std::size_t count = std::min<std::size_t>(45, data.size() - at);
        text.push_back(static_cast<char>(count + 32));
        for (std::size_t i = 0; i < count; i += 3) {
            // Cleared for each group, so a short last group is filled with zeros. The length
            // character tells the reader how many bytes count: 5 bytes make two groups behind a
            // "%" (37).
            unsigned char group[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && i + k < count; ++k) {
                group[k] = static_cast<unsigned char>(data[at + i + k]);
            }
            // Three bytes become four values of six bits. "Cat" is 67, 97, 116, giving 16, 54, 5
            // and 52, written as "0V%T".
            text.push_back(sextet(group[0] >> 2));
            text.push_back(sextet(((group[0] & 3) << 4) | (group[1] >> 4)));
            text.push_back(sextet(((group[1] & 15) << 2) | (group[2] >> 6)));
            text.push_back(sextet(group[2] & 63));
        }
        text.push_back('\n');
    }
    return text + "`\nend\n";
}

// Repeatable bytes of every kind, NULs and line ends among them: the same seed gives the same
// data, so a failure can be repeated.
std::string noisy(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned state = seed;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        // Taken from bit 16 upwards, because the lowest bits of such a generator repeat after a
        // few steps. The unsigned product may wrap.
        c = static_cast<char>(state >> 16);
    }
    return data;
}

TEST(MessageParserTest, LargePartsGoToFilesAndComeOutWhole) {
    // Declared ahead of the readers, so the folder outlives the files they keep in it.
    test::TempDir spool;
    // Two parts beyond the memory of one part, one of them uuencoded, and a
    // text body of many lines: each comes out byte for byte.
    const std::string big = noisy(3 * ParserLimits::kMemoryPerPart + 11, 1);
    const std::string uu = noisy(ParserLimits::kMemoryPerPart + 5, 2);
    std::string lines;
    // The size is tested before a line is added, so the text ends with a whole line and is at
    // least twice the memory of one part.
    for (int i = 0; lines.size() < 2 * ParserLimits::kMemoryPerPart; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    // The size of big leaves a remainder of 2 when divided by 3, so its base64 ends with padding.
    // The uuencoded block sits in a nameless text part, and its begin line is written here.
    const std::string text =
        "Subject: big\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: text/plain\n\n" +
        lines +
        "--b\nContent-Type: application/octet-stream; name=big.bin\n"
        "Content-Transfer-Encoding: base64\n\n" +
        base64Lines(big) + "--b\nContent-Type: text/plain\n\nbegin 644 uu.bin\n" + uuLines(uu) +
        "--b--\n";
    // The same message twice: first as three separate parts, then with all decoded content joined
    // in the body.
    for (const int extract : {1, 0}) {
        SCOPED_TRACE(extract ? "extracted" : "in the body");
        StringReader reader(text);
        reader.extract = extract;
        reader.spoolDirectory = SharedString(spool.path().string());
        reader.parseAll();
        EXPECT_EQ(reader.storeFailure, "");
        if (extract) {
            auto first = reader.nextPartContent();
            ASSERT_TRUE(first);
            EXPECT_TRUE(first->spilled());
            // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print both
            // large contents.
            EXPECT_TRUE(*first == lines);
            auto second = reader.nextPartContent();
            ASSERT_TRUE(second);
            // partName and partLength belong to the part taken last, so they are checked before
            // the third one is asked for.
            EXPECT_EQ(reader.partName, "big.bin");
            EXPECT_EQ(reader.partLength, static_cast<long long>(big.size()));
            EXPECT_TRUE(*second == big);
            auto third = reader.nextPartContent();
            ASSERT_TRUE(third);
            // Inside a container the block is the text part's content.
            EXPECT_TRUE(*third == uu);
        } else {
            EXPECT_TRUE(reader.body.spilled());
            // The body holds the decoded contents in message order with nothing between them: no
            // delimiters, part headers or begin line.
            EXPECT_TRUE(reader.body == lines + big + uu);
        }
    }
    // The private files have no names in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST(MessageParserTest, ManySmallPartsShareABoundedMemory) {
    test::TempDir spool;
    // Parts just below the memory of one part, of lines of 100 bytes.
    const std::size_t each = ParserLimits::kMemoryPerPart / 100 * 100;
    // Enough parts to fill the memory of a whole message about three times, though none of them
    // would need a file on its own account.
    const int count = static_cast<int>(3 * ParserLimits::kMemoryPerMessage / each);
    std::string text = "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
    for (int i = 0; i < count; ++i) {
        text += "--b\nContent-Type: text/plain\n\n";
        // Adds 99 letters and a line feed per turn, so the part's size is exactly the value of
        // each.
        for (std::size_t line = 0; line < each; line += 100) {
            text += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
        }
    }
    StringReader reader(text + "--b--\n");
    reader.extract = 1;
    reader.spoolDirectory = SharedString(spool.path().string());
    reader.parseAll();
    std::size_t inMemory = 0;
    int parts = 0;
    while (auto part = reader.nextPartContent()) {
        ++parts;
        EXPECT_EQ(part->size(), each);
        // Counts what was kept in memory. The sum is what the limit bounds; which parts move to
        // files is left open.
        if (!part->spilled()) inMemory += part->size();
    }
    EXPECT_EQ(parts, count);
    EXPECT_LE(inMemory, ParserLimits::kMemoryPerMessage);
}

TEST(MessageParserTest, ContentThatCannotBeKeptFailsTheParse) {
    // Ten characters and a line end more than one part may hold in memory, so the body has to go
    // to a file, and there is no folder for it.
    StringReader reader("Subject: x\n\n" + std::string(ParserLimits::kMemoryPerPart + 10, 'x') +
                        "\n");
    reader.spoolDirectory = "/nonexistent-spool-folder";
    reader.parseAll();
    // The note names the folder and the system's reason. Fields read before the failure stay
    // usable, as the subject shows.
    EXPECT_EQ(reader.storeFailure,
              "could not keep the message in '/nonexistent-spool-folder': No such file or "
              "directory");
    EXPECT_EQ(reader.subject, "x");
    // The next parse starts without the failure.
    reader.reset("Subject: y\n\nsmall\n");
    // The reader still has the missing folder set, but a body of six bytes fits in memory and
    // needs no file.
    reader.parseAll();
    EXPECT_EQ(reader.storeFailure, "");
    EXPECT_EQ(reader.body, "small\n");
}

TEST(MessageParserTest, FoldedAndRepeatedHeaderLines) {
    Parsed p(fixture("folded.eml"));
    MailboxReader& m = p.reader;
    EXPECT_EQ(p.result, 1);
    // A folded Subject is joined without a blank, so its two encoded words meet.
    EXPECT_EQ(m.subject, "Hello W\xC3\xB6rld");
    // A folded To line is joined with one blank; two To lines with ",".
    EXPECT_EQ(m.to, "bob@example.org, carol@example.org,dave@example.org");
    // The umlaut is the single Latin-1 byte F6: header values keep the bytes of their charset,
    // unlike file names, which come out in UTF-8.
    EXPECT_EQ(m.cc, "J\xF6rg <joerg@example.org>");
    EXPECT_EQ(m.from, "Alice Example <alice@example.org>");
    EXPECT_EQ(m.date, "Mon, 1 Jan 2024 10:00:00 +0000");
    EXPECT_EQ(m.messageId, "<m1@example.org>");
    EXPECT_EQ(m.dispositionNotificationTo, "alice@example.org");
    EXPECT_EQ(m.wordCharset, "utf-8");
    // Importance came first, so X-Priority changes nothing.
    EXPECT_EQ(m.importanceText(), "Low");

    EXPECT_EQ(m.headers.find("x-custom"), "tabbed value");
    // The dictionary keeps the last To line alone, where the field above joined both. A caller who
    // needs all recipients has to use the field.
    EXPECT_EQ(m.headers.find("to"), "dave@example.org");
    // The dictionary also holds the value as sent, encoded words included. There is no blank
    // between the two words, which is why the subject reads "Hello W" without a gap at the fold.
    EXPECT_EQ(m.headers.find("subject"), "=?utf-8?B?SGVsbG8g?==?utf-8?Q?W=C3=B6rld?=");
    // Read at its exact size, a message keeps a line's leading dots.
    EXPECT_EQ(m.body, "Body line one.\n..dotted line\nLast line.\n");
    EXPECT_EQ(m.partLength, static_cast<int>(m.body.size()));
    EXPECT_EQ(m.finished, 1);
}

TEST(MessageParserTest, PriorityHeaders) {
    // The number at the start decides, so the "(High)" after the 2 is ignored. 1 and 2 are high, 3
    // is normal and 5 is low. The first usable header wins, as "high" before a 5 shows, and a
    // value that is not understood leaves the importance unset.
    const std::pair<const char*, const char*> cases[] = {
        {"X-Priority: 1\n", "High"},
        {"X-Priority: 2 (High)\n", "High"},
        {"X-Priority: 3\n", "Normal"},
        {"X-Priority: 5\n", "Low"},
        {"X-Priority: none\n", ""},
        {"Importance: high\nX-Priority: 5\n", "High"},
        {"X-MSMail-Priority: Normal\n", "Normal"},
        {"Importance: urgent\n", ""},
    };
    for (const auto& [headers, expected] : cases) {
        Parsed p(std::string(headers) + "\nbody\n");
        EXPECT_EQ(p.reader.importanceText(), expected) << headers;
    }
}

TEST(MessageParserTest, DecodeQuotedLine) {
    // The decoder writes over its own input and returns the new length, which these cases show
    // never to be greater than the old one. "a=3Db\n" shrinks from 6 characters to 4.
    const std::pair<std::string, std::string> cases[] = {
        {"caf=E9=\n", "caf\xE9"},  // the soft break takes the line end
        {"a=3Db\n", "a=b\n"},
        {"low =e9\n", "low \xE9\n"},
        {"=zz\n", "\n"},  // no digits: a 0 byte, left out
        {"=4=41\n",
         "\x04"
         "A\n"},          // "=" after one digit: that digit alone
        {"end=", "end"},  // nothing after "=": read no further
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        // The four extra characters stand behind the given length. They must not turn up in the
        // result, as they would if "end=" looked for its digits there, and they leave room for the
        // closing NUL when nothing shrinks or the input is empty.
        std::string buffer = in + std::string(4, 'X');
        const int length =
            MessageParser::decodeQuotedLine(buffer.data(), static_cast<int>(in.size()));
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(length)), out) << in;
        EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    }
}

TEST(MessageParserTest, QuotedPrintableBodyJoinsSoftBreaks) {
    Parsed p(
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n\n"
        "caf=E9=\nau lait\n=3D sign\n");
    // The "=" at the end of the first line removes the line feed, so "caf\xE9" and "au lait" meet.
    // The bytes stay in Latin-1, and the charset field tells the caller so.
    EXPECT_EQ(p.reader.body,
              "caf\xE9"
              "au lait\n= sign\n");
    EXPECT_EQ(p.reader.charset, "iso-8859-1");
    EXPECT_EQ(p.reader.mainType(), "text/plain");
}

TEST(MessageParserTest, MultipartMixedWithBase64Attachment) {
    // 54 bytes, some above 0x7F, expected unchanged after base64 decoding.
    const std::string pdf =
        "%PDF-1.4\n%\xC7\xEC\x8F\xA2\n1 0 obj\n<</Type/Catalog>>\nendobj\n%%EOF\n";
    {
        Parsed p(fixture("mixed.eml"), 1);
        EXPECT_EQ(p.reader.subject, "report");
        // Text before the first delimiter belongs to no part and stays in the body even with
        // extraction on.
        EXPECT_EQ(p.reader.body, "This is a multi-part message.\n\n");
        // 26 is the text part: "See the attached report." has 24 characters, and two line feeds
        // follow. The text before the first delimiter is not counted.
        EXPECT_EQ(p.reader.partTotal, 26 + static_cast<int>(pdf.size()));
        // name= comes before filename= and wins.
        EXPECT_EQ(
            takeParts(p.reader),
            (std::vector<std::string>{"|text/plain; charset=us-ascii|See the attached report.\n\n",
                                      "report.pdf|application/pdf; name=\"report.pdf\"|" + pdf}));
    }
    {
        // Without extraction every part lands in the body, decoded.
        Parsed p(fixture("mixed.eml"), 0);
        EXPECT_EQ(p.reader.body,
                  "This is a multi-part message.\n\nSee the attached report.\n\n" + pdf);
        EXPECT_EQ(p.reader.partData.count(), 0);
    }
    // These trace lines are compared as text, so a change of their wording has to be made here
    // too.
    const std::string trace = traceOf(fixture("mixed.eml"), 2);
    EXPECT_NE(trace.find("Starting nbytes = "), std::string::npos);
    EXPECT_NE(trace.find("key = --outer-1--, extract = 1, old_key = \n"), std::string::npos);
    EXPECT_NE(trace.find("Mime_type = 'application/pdf', charset = 'us-ascii'"), std::string::npos);
    EXPECT_NE(trace.find("name = report.pdf\n"), std::string::npos);
    EXPECT_NE(trace.find("There are 2 attachments.\n"), std::string::npos) << trace;
    // Level 1 prints nothing for a sound message; the trace starts at level 2.
    EXPECT_EQ(traceOf(fixture("mixed.eml"), 1), "");
}

// Of a text and an HTML version of the same content just one is handed out, chosen by preferHtml.
TEST(MessageParserTest, AlternativeKeepsOneVersion) {
    {
        Parsed p(fixture("alternative.eml"), 1, 0);
        EXPECT_EQ(takeParts(p.reader),
                  std::vector<std::string>{"|text/plain; charset=us-ascii|plain version\n"});
    }
    {
        Parsed p(fixture("alternative.eml"), 1, 1);
        EXPECT_EQ(takeParts(p.reader),
                  std::vector<std::string>{"|text/html; charset=us-ascii|<p>html version</p>\n"});
        // The 20 bytes are the HTML version alone; the plain text that was passed over adds
        // nothing.
        EXPECT_EQ(p.reader.partTotal, 20);
    }
    // With the default, which prefers plain text, the trace says that the HTML version was left
    // out.
    EXPECT_NE(traceOf(fixture("alternative.eml"), 2).find(", drop HTML part"), std::string::npos);
}

TEST(MessageParserTest, NestedContainersReturnToTheOuterBoundary) {
    // The explicit length of 14 keeps the NULs; a plain literal would end after "GIF89a\x01".
    const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00,", 14);
    Parsed p(fixture("nested.eml"), 1, 1);
    EXPECT_EQ(takeParts(p.reader),
              (std::vector<std::string>{"|text/html|<img src=\"cid:img1\">\n",
                                        "dot.gif|image/gif; name=\"dot.gif\"|" + gif}));
    // Still set from the image, the last part taken. The HTML refers to that part as "cid:img1",
    // so a caller needs the id to match the two.
    EXPECT_EQ(p.reader.contentId, "img1");
    // Each container that was opened has also been left, so no boundary may remain for the next
    // message.
    EXPECT_EQ(p.reader.boundaryStack.count(), 0);

    // At level 3 each change of boundary is printed: the outer one comes back when the inner
    // container ends, and the empty one when the outer ends.
    const std::string trace = traceOf(fixture("nested.eml"), 3);
    EXPECT_NE(trace.find("New key = '--outer--'\n"), std::string::npos);
    EXPECT_NE(trace.find("New key = ''\n"), std::string::npos);
    EXPECT_EQ(trace.find("VANDRA error"), std::string::npos);

    // Without preferHtml the plain version stays, next to the related ones.
    Parsed plain(fixture("nested.eml"), 1, 0);
    const auto parts = takeParts(plain.reader);
    // front() and back() need at least one element, so an empty list has to stop the test here.
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front(), "|text/plain|plain\n");
    EXPECT_EQ(parts.back(), "dot.gif|image/gif; name=\"dot.gif\"|" + gif);
}

TEST(MessageParserTest, UuencodedBlockInTheBody) {
    // 59 bytes make one full line of 45 and one of 14, and the length character of the second is
    // 14 + 32 = 46, a dot.
    std::string bytes;
    for (int i = 0; i < 59; ++i) bytes.push_back(static_cast<char>(i));
    {
        Parsed p(fixture("uuencoded.eml"));
        // Without extraction the decoded bytes stand where the block was, between the text lines
        // around it.
        EXPECT_EQ(p.reader.body, "Here it comes:\n" + bytes + "Done.\n");
    }
    {
        Parsed p(fixture("uuencoded.eml"), 1);
        EXPECT_EQ(p.reader.body, "Here it comes:\nDone.\n");
        EXPECT_EQ(takeParts(p.reader),
                  std::vector<std::string>{"pic.gif|application/octet-stream|" + bytes});
    }
    {
        // Dot-terminated, the 14-byte line that begins with "." came doubled.
        std::string text = fixture("uuencoded.eml");
        // Replaces two characters, the line feed and the dot, by a line feed and two dots, as a
        // sender does with a line that starts with a dot. The parser has to take one dot off
        // before it reads the length, or the line would not decode.
        text.replace(text.find("\n.+2X"), 2, "\n..");
        StringReader reader(text + ".\n");
        reader.extract = 1;
        reader.parseDotTerminated();
        EXPECT_EQ(takeParts(reader),
                  std::vector<std::string>{"pic.gif|application/octet-stream|" + bytes});
    }
}

TEST(MessageParserTest, UnquotedBoundaryEndsAtTheNextParameter) {
    // A token ends at ";" (RFC 2045): the parameters after it are not taken in.
    const std::string text =
        "Content-Type: multipart/mixed; boundary=abc; charset=x\n\n--abc\n"
        "Content-Type: text/plain\n\nhello\n--abc--\n";
    // If the boundary ran on to "abc; charset=x", no line would match it and the whole text would
    // land in the body.
    Parsed p(text, 1);
    EXPECT_EQ(p.reader.body, "");
    EXPECT_EQ(takeParts(p.reader), std::vector<std::string>{"|text/plain|hello\n"});
}

TEST(MessageParserTest, MultipartWithoutABoundaryIsNoContainer) {
    // With nothing to split at, "--x" is an ordinary line and the body is kept as it is, even with
    // extraction on.
    Parsed p("Content-Type: multipart/mixed;\n\n--x\nbody\n", 1);
    EXPECT_EQ(p.reader.body, "--x\nbody\n");
}

TEST(MessageParserTest, UnclosedAndTruncatedContainersKeepWhatWasRead) {
    {
        // Input that ends without a closing delimiter still completes the part that was open.
        Parsed p(fixture("unclosed.eml"), 1);
        EXPECT_EQ(takeParts(p.reader),
                  (std::vector<std::string>{"|text/plain|first part\n",
                                            "notes.txt|text/plain; name=\"notes.txt\"|"
                                            "second part, never closed\n"}));
        // The missing end is reported at level 3; at level 2 the trace stays silent about it.
        const std::string trace = traceOf(fixture("unclosed.eml"), 3);
        EXPECT_NE(trace.find("VANDRA error: Unterminated multipart MIME attachment detected. "
                             "Data is incomplete.\n"),
                  std::string::npos);
        EXPECT_EQ(traceOf(fixture("unclosed.eml"), 2).find("VANDRA error"), std::string::npos);
    }
    {
        Parsed p(fixture("truncated.eml"), 1);
        // Has to hold before the part is dereferenced below.
        ASSERT_EQ(p.reader.partData.count(), 1);
        auto data = p.reader.nextPart();
        // The last two bytes are hex escapes because 8 and 9 are no octal digits. The length is
        // given for the NUL in front.
        EXPECT_EQ(*data, std::string("\0\1\2\3\4\5\6\7\x08\x09", 10));
        EXPECT_EQ(p.reader.partName, "data.bin");
        EXPECT_EQ(p.reader.partLength, 10);
    }
}

TEST(MessageParserTest, EmbeddedMessageIsOnePartWithItsHeaders) {
    Parsed p(fixture("embedded.eml"), 1);
    EXPECT_EQ(p.reader.subject, "outer subject");
    EXPECT_EQ(p.reader.from, "outer@example.org");
    // The dictionary is checked too: fields of the attached message must not overwrite those of
    // the outer one, although the names are the same.
    EXPECT_EQ(p.reader.headers.find("subject"), "outer subject");
    // Saved, the attached message is the whole message that was attached.
    EXPECT_EQ(takeParts(p.reader),
              std::vector<std::string>{"attachment-1.eml|message/rfc822|"
                                       "From: inner@example.org\nSubject: inner subject\n"
                                       "Content-Type: text/plain; name=\"inner.txt\"\n\n"
                                       "inner body"});
    // Shown, its headers are part headers and its body is text.
    Parsed shown(fixture("embedded.eml"), 0);
    // Here the last line feed is kept, whereas the saved form above gives it up to the delimiter.
    EXPECT_EQ(shown.reader.body, "inner body\n");
    EXPECT_EQ(shown.reader.subject, "outer subject");
}

TEST(MessageParserTest, DotTerminatedReading) {
    const std::string next = "+OK next reply\r\n";
    // The sender doubled the leading dots: ".." stands for "." and "...more" for "..more". The
    // line with a single dot is the end.
    const std::string dotted = "Subject: dots\r\n\r\nfirst\r\n..\r\n...more\r\n.\r\n";
    StringReader reader(dotted + next);
    // The 10 passed in is far below the message's size and cuts nothing.
    reader.parseDotTerminated(10);
    // Two dots are one kept dot; the lone dot ends the message and is not kept.
    EXPECT_EQ(reader.body, "first\n.\n..more\n");
    EXPECT_EQ(reader.subject, "dots");
    // Whatever follows the end line belongs to the next server reply. One byte read too many would
    // break the dialogue.
    EXPECT_EQ(reader.consumed(), dotted.size());
    EXPECT_EQ(reader.finished, 1);

    // A message without body and a lone dot right after its headers.
    StringReader headersOnly("Subject: top\n.\n" + next);
    headersOnly.parseDotTerminated();
    EXPECT_EQ(headersOnly.subject, "top");
    EXPECT_EQ(headersOnly.consumed(), std::string("Subject: top\n.\n").size());

    // The end line also ends a base64 part whose container never closed, and a
    // line kept with its CR LF.
    const std::string unclosed =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n.\r\n";
    StringReader cut(unclosed + next);
    cut.keepLineEnds = 1;
    cut.parseDotTerminated();
    // "YWJj" decodes to "abc", which goes to the body since extraction is off.
    EXPECT_EQ(cut.body, "abc");
    EXPECT_EQ(cut.finished, 1);
    EXPECT_EQ(cut.consumed(), unclosed.size());
}

TEST(MessageParserTest, DotTerminatedSinglePartBecomesAPartWithExtract) {
    // A typed single-part message read to its end line: the collected text
    // is the part, not the body as well.
    StringReader reader("Content-Type: text/plain\n\nonly text\n.\n");
    reader.extract = 1;
    reader.parseDotTerminated();
    // The text must be in one place only, or a caller that shows the body and lists the parts
    // would have it twice.
    EXPECT_EQ(reader.body, "");
    EXPECT_EQ(takeParts(reader), std::vector<std::string>{"|text/plain|only text\n"});

    StringReader base64(
        "Content-Type: image/png; name=p.png\nContent-Transfer-Encoding: base64\n"
        "\nYWJj\nZGVm\n.\n");
    base64.extract = 1;
    base64.parseDotTerminated();
    // Each line is a complete base64 text, "abc" and "def", and no line end gets in between.
    EXPECT_EQ(takeParts(base64), std::vector<std::string>{"p.png|image/png; name=p.png|abcdef"});

    // The same with its line ends kept: the end line still ends the part.
    StringReader kept(
        "Content-Type: image/png; name=p.png\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nYWJj\r\nZGVm\r\n.\r\n");
    kept.extract = 1;
    kept.keepLineEnds = 1;
    kept.parseDotTerminated();
    // Keeping line ends concerns text lines and adds nothing to decoded data.
    EXPECT_EQ(takeParts(kept), std::vector<std::string>{"p.png|image/png; name=p.png|abcdef"});
}

TEST(MessageParserTest, ExactSizeReadsNoFurtherThanTheCount) {
    const std::string message = "Subject: exact\r\n\r\nbody\r\n";
    {
        // The ")" stands for what a server sends after a message of announced size, and it must
        // stay unread.
        StringReader reader(message + ")\r\n");
        reader.parseMessage(static_cast<int>(message.size()), 0);
        EXPECT_EQ(reader.body, "body\n");
        EXPECT_EQ(reader.consumed(), message.size());
    }
    {
        // Headers alone, ending right where a continuation would begin.
        const std::string header = "Subject: cut\r\n";
        // The rest begins with a blank, just like a folded header line. Looking ahead for a
        // continuation must stop at the count, or " UID 5)" would be added to the subject and lost
        // to the caller.
        StringReader reader(header + " UID 5)\r\n");
        reader.parseMessage(static_cast<int>(header.size()), 0);
        EXPECT_EQ(reader.subject, "cut");
        EXPECT_EQ(reader.consumed(), header.size());
    }
    {
        // A body parsed alone as base64, as a single section is.
        StringReader reader("SGVsbG8=\r\n");
        // There are no headers here to announce the encoding, so the caller has to set it before
        // the parse.
        reader.base64AtStart = 1;
        reader.parseAll(1);
        EXPECT_EQ(reader.body, "Hello");
    }
    {
        StringReader reader("");
        // No input at all is still a completed parse, with an empty body and length 0.
        EXPECT_EQ(reader.parseAll(), 1);
        EXPECT_EQ(reader.body, "");
        EXPECT_EQ(reader.partLength, 0);
    }
}

TEST(MessageParserTest, RawModeKeepsEveryLine) {
    const std::string text =
        "Subject: raw\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
        "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n";
    StringReader reader(text);
    // Headers, delimiters and base64 text go to the body unchanged, while the header fields are
    // filled as usual.
    reader.raw = 1;
    reader.parseAll();
    EXPECT_EQ(reader.body, text);
    EXPECT_EQ(reader.subject, "raw");
}

TEST(MessageParserTest, KeptLineEndsAndHeaderOnlyMode) {
    StringReader reader("Subject: crlf\r\n\r\nline\r\n");
    // By default the CR is dropped and the body would be "line\n".
    reader.keepLineEnds = 1;
    reader.parseAll();
    EXPECT_EQ(reader.body, "line\r\n");

    // The header-only mode does not split the body after the first boundary.
    const std::string text = fixture("alternative.eml");
    StringReader top(text);
    top.parseMode = MailboxReader::kParseHeaderOnly;
    top.parseAll();
    // The delimiter lines are missing from the body, but the part headers remain as text, and both
    // versions are there because none is chosen.
    EXPECT_EQ(top.body,
              "Content-Type: text/plain; charset=us-ascii\n\nplain version\n"
              "Content-Type: text/html; charset=us-ascii\n\n<p>html version</p>\n");
}

TEST(MessageParserTest, ParseModeThreeKeepsTheHeaderFields) {
    StringReader reader("Subject: first\nFrom: a@example.org\n\nx\n");
    reader.parseAll();
    reader.reset("From: b@example.org\n\ny\n");
    // Set between the two parses: the first fills the fields, the second must not empty them.
    reader.parseMode = MailboxReader::kParseKeepFields;
    reader.parseAll();
    // The second message has no Subject, so the old one stays, while From is replaced. The
    // dictionary starts afresh and holds that one From line.
    EXPECT_EQ(reader.subject, "first");
    EXPECT_EQ(reader.from, "b@example.org");
    EXPECT_EQ(reader.body, "y\n");
    EXPECT_EQ(reader.headers.count(), 1);
}

TEST(MessageParserTest, HostileInputIsCutAtTheLimits) {
    {
        // Containers nested far deeper than followed.
        std::string text;
        // Each turn opens a container inside the previous one and none is ever closed.
        for (int i = 0; i < 200; ++i) {
            text += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
                    "\"\n\n--b" + std::to_string(i) + "\n";
        }
        Parsed p(text, 1);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.reader.boundaryStack.count(), 0);
        // At most one part for each level that is followed, and one more for what lies below.
        EXPECT_LE(p.reader.partData.count(), ParserLimits::kMaxBoundaryDepth + 1);
    }
    {
        // A header folded without end is cut, but read to its end.
        std::string text = "Subject: start\n";
        // The folds carry 120000 characters in all, more than the header limit takes.
        for (int i = 0; i < 2000; ++i) text += "\t" + std::string(60, 'x') + "\n";
        text += "From: after@example.org\n\nbody\n";
        Parsed p(text);
        // The bound leaves room for one more line beyond the limit. Address headers are held to
        // the limit exactly, as a later test shows.
        EXPECT_LE(p.reader.subject.length(),
                  ParserLimits::kMaxHeaderLength + ParserLimits::kLineLimit);
        EXPECT_GT(p.reader.subject.length(), 60000);
        // Found only if the folded lines beyond the limit are still read and skipped.
        EXPECT_EQ(p.reader.from, "after@example.org");
        EXPECT_EQ(p.reader.body, "body\n");
    }
    {
        // More parts than the lists take.
        std::string text = "Content-Type: multipart/mixed; boundary=b\n\n";
        for (int i = 0; i < ParserLimits::kMaxParts + 50; ++i)
            text += "--b\nContent-ID: <i>\n\nx\n";
        text += "--b--\n";
        Parsed p(text, 1);
        // The data and length lists stop at the same count, so the parts that were kept still
        // match their lengths.
        EXPECT_EQ(p.reader.partData.count(), ParserLimits::kMaxParts);
        EXPECT_LE(p.reader.partIds.count(), ParserLimits::kMaxParts);
        EXPECT_EQ(p.reader.partLengths.count(), ParserLimits::kMaxParts);
    }
    {
        // A line longer than one read arrives in pieces and is kept whole.
        const std::string line(20000, 'y');
        // The line feed in front is the empty line that ends a header block without fields.
        Parsed p("\n" + line + "\n");
        std::string joined = p.reader.body.str();
        // Line ends are taken out before the comparison, so what counts is that no character is
        // lost, doubled or moved.
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        EXPECT_EQ(joined, line);
    }
    {
        // A declared size is no allocation, and an estimate far below the
        // data cuts nothing.
        StringReader reader("\n" + std::string(100, 'z') + "\n.\n");
        // With the exact size switched off, the 10 is just an estimate and the lone dot decides
        // where the message ends.
        reader.exactSize = 0;
        reader.parseMessage(10, 0);
        EXPECT_EQ(reader.body, std::string(100, 'z') + "\n");
        StringReader huge("\nsmall\n");
        // The largest size allowed is announced for a few bytes; the parse has to stop where the
        // input does.
        huge.parseMessage(ParserLimits::kMaxMessageBytes, 0);
        EXPECT_EQ(huge.body, "small\n");
    }
}

}  // namespace
}  // namespace vandra

namespace vandra {
namespace {

TEST(MessageParserTest, DotRuleLooksAtRealLineStartsOfLongLines) {
    // Pieces of one long line begin at every read's limit: a dot there is
    // data, and a piece ".\r\n" that ends such a line does not end the message.
    constexpr std::size_t kPiece = ParserLimits::kLineLimit;
    // The line must be longer than two pieces, or the dots set below would fall outside the
    // string.
    std::string dotted(20000, 'a');
    dotted[kPiece] = '.';
    dotted[2 * kPiece] = '.';
    // The letters fill one read completely, which leaves ".\r\n" as a piece of its own, looking
    // just like the end line.
    const std::string endsInDot = std::string(kPiece, 'b') + ".";
    const std::string answer = "Subject: long\r\n\r\n" + dotted + "\r\n" + endsInDot +
                               "\r\n..stuffed\r\nlast\r\n.\r\n";
    StringReader reader(answer + "+OK next\r\n");
    reader.parseDotTerminated();
    std::string joined = reader.body.str();
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    // Only "..stuffed" loses a dot, because it alone has one at a real line start. The dots at the
    // piece starts and the one after the letters are data.
    const std::string expected = dotted + endsInDot + ".stuffed" + "last";
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected) << joined.substr(0, 100);
    EXPECT_EQ(reader.finished, 1);
    // Shows that the parse ended at the true end line: not at the dot before it, and not beyond,
    // in the next reply.
    EXPECT_EQ(reader.consumed(), answer.size());
    EXPECT_EQ(reader.droppedContent, "");
}

TEST(MessageParserTest, ExtendedFileNames) {
    struct Case {
        const char* header;
        const char* name;
    };
    // A "*" at the end of the parameter name means that the value is escaped, with a charset in
    // front for the first section. Without it "%" is a plain character, so "filename*0=a%00b"
    // keeps its text. Sections are joined by number, not by place: 0, 1 and 2 give the name
    // although 1 comes first. Escapes are resolved before separators are replaced, so "%2F" ends
    // as "_".
    const Case cases[] = {
        {"Content-Disposition: attachment; filename*=utf-8''Pr%C3%BCfbericht.pdf",
         "Pr\xC3\xBC"
         "fbericht.pdf"},
        // Sections, folded over lines, escaped or quoted, given out of order.
        {"Content-Disposition: attachment;\n filename*1*=fbericht;\n filename*2=\".pdf\";\n"
         " filename*0*=UTF-8'de'Pr%C3%BC",
         "Pr\xC3\xBC"
         "fbericht.pdf"},
        // Latin-1 becomes UTF-8; "name*" of the type counts as well.
        {"Content-Type: application/pdf; name*=iso-8859-1'de'Pr%FCfung.pdf",
         "Pr\xC3\xBC"
         "fung.pdf"},
        // The plain parameter wins where it is there.
        {"Content-Disposition: attachment; filename*=utf-8''other.pdf; filename=\"plain.pdf\"",
         "plain.pdf"},
        // Escaped separators are made safe like any name from mail.
        {"Content-Disposition: attachment; filename*=utf-8''..%2F..%2Fetc%2Fpasswd",
         ".._.._etc_passwd"},
        // Sections stop at the first one missing; a NUL escape is left out.
        {"Content-Disposition: attachment; filename*0=a%00b; filename*2=c", "a%00b"},
        {"Content-Disposition: attachment; filename*=utf-8''x%00y.txt", "xy.txt"},
        // Other parameters that merely end in the attribute's name are not it.
        {"Content-Disposition: attachment; myfilename*=utf-8''no.txt", ""},
        {"Content-Disposition: attachment; filename*0*=utf-8''", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
                                 std::string(c.header) + "\n\nDATA\n--b--\n";
        Parsed p(text, 1);
        // The entry exists even where the expected name is empty, which keeps the name list in
        // step with the data.
        ASSERT_EQ(p.reader.partNames.count(), 1);
        // Called for its effect: it moves the name from the list to partName.
        p.reader.nextPart();
        EXPECT_EQ(p.reader.partName, c.name);
    }
}

TEST(MessageParserTest, LimitsThatDropContentAreNoted) {
    {
        std::string text = "Content-Type: multipart/mixed; boundary=b\n\n";
        // The "<=" makes one part more than the limit.
        for (int i = 0; i <= ParserLimits::kMaxParts; ++i) {
            text += "--b\nContent-Disposition: attachment; filename=f\n\nx\n";
        }
        Parsed p(text + "--b--\n", 1);
        // The note has the limit written out, so this text has to change together with kMaxParts.
        EXPECT_EQ(p.reader.droppedContent, "more than 4096 parts");
        // The next parse starts clean.
        p.reader.reset("Subject: small\n\nbody\n");
        // The same reader is used again, so this shows that the note is cleared by a new parse and
        // does not stick to the reader.
        p.reader.parseAll();
        EXPECT_EQ(p.reader.droppedContent, "");
    }
    {
        std::string text;
        // Forty levels are eight more than the 32 named in the note.
        for (int i = 0; i < 40; ++i) {
            text += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
                    "\"\n\n--b" + std::to_string(i) + "\n";
        }
        Parsed p(text + "Content-Disposition: attachment; filename=deep\n\nx\n", 1);
        EXPECT_EQ(p.reader.droppedContent, "multipart containers nested more than 32 deep");
    }
    {
        // Exactly the most parts, and the deepest followed nesting, drop nothing.
        std::string text = "Content-Type: multipart/mixed; boundary=b\n\n";
        for (int i = 0; i < ParserLimits::kMaxParts; ++i) text += "--b\n\nx\n";
        Parsed p(text + "--b--\n", 1);
        // The last part allowed is still kept: the limit is the highest count that passes, not the
        // first that fails.
        EXPECT_EQ(p.reader.partData.count(), ParserLimits::kMaxParts);
        EXPECT_EQ(p.reader.droppedContent, "");
    }
}

TEST(MessageParserTest, LongAddressHeadersAreCutAtTheLimit) {
    // Folded address lists longer than the limit keep their start.
    std::string list = "a0@example.org";
    for (int i = 1; i < 5000; ++i) list += ",\n a" + std::to_string(i) + "@example.org";
    Parsed p("To: " + list + "\nCc: short@example.org\nCc: " + list + "\n\nbody\n");
    EXPECT_EQ(p.reader.to.length(), ParserLimits::kMaxHeaderLength);
    EXPECT_EQ(p.reader.to.view().substr(0, 32), "a0@example.org, a1@example.org, ");
    EXPECT_EQ(p.reader.cc.length(), ParserLimits::kMaxHeaderLength);
    // The two Cc lines are joined by a bare comma, and the limit applies to the joined value: the
    // short address in front uses up part of it.
    EXPECT_EQ(p.reader.cc.view().substr(0, 22), "short@example.org,a0@e");
    EXPECT_EQ(p.reader.body, "body\n");
}

}  // namespace
}  // namespace vandra
