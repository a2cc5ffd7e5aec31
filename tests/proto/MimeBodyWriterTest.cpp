#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codec/Base64Decoder.h"
#include "codec/MemoryOutputStream.h"
#include "compose/FileAndCommandOutput.h"
#include "compose/MimeBodyWriter.h"
#include "proto/RecordingSender.h"
#include "support/HeaderText.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::unfold;

using test::RecordingSender;

// The three boundaries of the first multipart message of a RecordingSender.
#define OUTER "NEXT_PART_959766187_7_1"
#define ALTERNATIVE "NEXT_PART_959766187_7_2"
#define RELATED "NEXT_PART_959766187_7_3"

std::string fixture(const char* name) {
    return test::sourceDir() + "/tests/fixtures/compose/" + name;
}

using test::readFile;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

// The structure of a composed message: its boundary and Content- lines.
std::string skeleton(const std::string& wire) {
    std::string result;
    for (const std::string& line : lines(unfold(wire.substr(wire.find("\r\nDate: ") + 2)))) {
        if (line.rfind("--NEXT_PART_", 0) == 0 || line.rfind("Content-", 0) == 0)
            result += line + "\n";
    }
    return result;
}

// The content of the part whose headers contain marker: from after its blank
// line up to the next boundary line.
std::string partContent(const std::string& wire, const std::string& marker) {
    const std::size_t at = wire.find(marker);
    if (at == std::string::npos) return "<no part>";
    const std::size_t start = wire.find("\r\n\r\n", at) + 4;
    return wire.substr(start, wire.find("\r\n--NEXT_PART_", start) - start);
}

std::string base64Decode(const std::string& text) {
    MemoryOutputStream out;
    Base64Decoder decoder(out);
    decoder.write(text.data(), static_cast<int>(text.size()));
    decoder.finish();
    return out.release();
}

// Undoes quoted-printable: soft breaks go, "=XX" becomes its byte.
std::string quotedPrintableDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

class MimeBodyWriterTest : public ::testing::Test {
protected:
    void SetUp() override { test::useZone("UTC0"); }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    static std::string afterDate(const std::string& wire) {
        return wire.substr(wire.find("\r\n", wire.find("\r\nDate: ") + 2) + 2);
    }

    test::TempDir dir;
};

TEST_F(MimeBodyWriterTest, PlainBodyWithOneAttachment) {
    RecordingSender sender;
    ASSERT_EQ(sender.addAttachment(fixture("report.pdf")), 1);
    sender.sendPlain("you@example.net", "See the report.\r\n");
    EXPECT_EQ(afterDate(sender.wire),
              "Content-Type: multipart/mixed; boundary=\"" OUTER
              "\"\r\n"
              "\r\n"
              "\r\n--" OUTER
              "\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "See the report.\r\n"
              "\r\n"
              "\r\n--" OUTER
              "\r\n"
              "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
              "\r\n"
              "JVBERi0xLjQKJeLjz9MKMSAwIG9iaiA8PCAvVHlwZSAvQ2F0YWxvZyA+PiBlbmRvYmoKdHJh\r\n"
              "aWxlciA8PCAvUm9vdCAxIDAgUiA+PgolJUVPRgo=\r\n"
              "\r\n--" OUTER
              "--"
              "\r\n\r\n.\r\n");
    EXPECT_EQ(sender.bytesSent, 116);  // the encoded attachment
    EXPECT_EQ(sender.percents.back(), 100);
}

TEST_F(MimeBodyWriterTest, HtmlWithAlternative) {
    RecordingSender sender;
    sender.html = 1;
    sender.alternative = 1;
    sender.quotedPrintable = 0;
    sender.alternativeText = ".Hello\r\n";
    sender.sendPlain("you@example.net", "<p>Hello</p>\r\n.\r\n");
    EXPECT_EQ(afterDate(sender.wire), "Content-Type: multipart/alternative; boundary=\"" OUTER
                                      "\"\r\n"
                                      "\r\n"
                                      "\r\n--" OUTER
                                      "\r\n"
                                      "Content-Type: text/plain; charset=us-ascii\r\n"
                                      "Content-Transfer-Encoding: 7bit\r\n"
                                      "\r\n"
                                      "..Hello\r\n"
                                      "\r\n"
                                      "\r\n--" OUTER
                                      "\r\n"
                                      "Content-Type: text/html; charset=us-ascii\r\n"
                                      "Content-Transfer-Encoding: 7bit\r\n"
                                      "\r\n"
                                      "<p>Hello</p>\r\n..\r\n"
                                      "\r\n"
                                      "\r\n--" OUTER
                                      "--"
                                      "\r\n\r\n.\r\n");
}

TEST_F(MimeBodyWriterTest, AlternativeTextComesFromTheHtml) {
    RecordingSender sender;
    sender.html = 1;
    sender.alternative = 1;
    sender.sendPlain("you@example.net", "<p>Hello <b>there</b></p>");
    const std::string text = partContent(sender.wire, "Content-Type: text/plain");
    EXPECT_TRUE(contains(text, "Hello THERE")) << text;
    EXPECT_FALSE(contains(text, "<"));
}

TEST_F(MimeBodyWriterTest, HtmlWithAlternativeRelatedImageAndAttachment) {
    RecordingSender sender;
    sender.html = 1;
    sender.alternative = 1;
    ASSERT_EQ(sender.addRelated(fixture("pixel.png"), "CID:img1@example.org"), 1);
    ASSERT_EQ(sender.addAttachment(fixture("report.pdf")), 1);
    sender.sendPlain("you@example.net", "<img src=\"cid:img1@example.org\">");
    EXPECT_EQ(skeleton(sender.wire), "Content-Type: multipart/mixed; boundary=\"" OUTER
                                     "\"\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: multipart/alternative; boundary=\"" ALTERNATIVE
                                     "\"\n"
                                     "--" ALTERNATIVE
                                     "\n"
                                     "Content-Type: text/plain; charset=us-ascii\n"
                                     "Content-Transfer-Encoding: quoted-printable\n"
                                     "--" ALTERNATIVE
                                     "\n"
                                     "Content-Type: multipart/related; boundary=\"" RELATED
                                     "\"; type=\"text/html\"\n"
                                     "--" RELATED
                                     "\n"
                                     "Content-Type: text/html; charset=us-ascii\n"
                                     "Content-Transfer-Encoding: quoted-printable\n"
                                     "--" RELATED
                                     "\n"
                                     "Content-Type: image/png; name=\"pixel.png\"\n"
                                     "Content-Transfer-Encoding: base64\n"
                                     "Content-ID: <img1@example.org>\n"
                                     "Content-Disposition: inline; filename=\"pixel.png\"\n"
                                     "--" RELATED
                                     "--\n"
                                     "--" ALTERNATIVE
                                     "--\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: application/pdf; name=\"report.pdf\"\n"
                                     "Content-Transfer-Encoding: base64\n"
                                     "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                                     "--" OUTER "--\n");
    EXPECT_EQ(base64Decode(partContent(sender.wire, "name=\"pixel.png\"")),
              readFile(fixture("pixel.png")));
}

TEST_F(MimeBodyWriterTest, RelatedObjectsWithoutAlternative) {
    RecordingSender sender;
    sender.html = 1;
    ASSERT_EQ(sender.addRelated(fixture("pixel.png"), "http://example.org/pixel.png"), 1);
    ASSERT_EQ(sender.addRelated(fixture("report.pdf"), ""), 1);
    sender.sendPlain("you@example.net", "<img src=\"pixel.png\">");
    EXPECT_EQ(skeleton(sender.wire), "Content-Type: multipart/related; boundary=\"" OUTER
                                     "\"; type=\"text/html\"\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: text/html; charset=us-ascii\n"
                                     "Content-Transfer-Encoding: quoted-printable\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: image/png; name=\"pixel.png\"\n"
                                     "Content-Transfer-Encoding: base64\n"
                                     "Content-Location: http://example.org/pixel.png\n"
                                     "Content-Disposition: inline; filename=\"pixel.png\"\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: application/pdf; name=\"report.pdf\"\n"
                                     "Content-Transfer-Encoding: base64\n"
                                     "Content-Disposition: inline; filename=\"report.pdf\"\n"
                                     "--" OUTER "--\n");
}

TEST_F(MimeBodyWriterTest, TypeAndEncodingOfAnAttachment) {
    const struct {
        const char* name;
        int binary, text, uuencode, quotedPrintable, eightBit, inlined;
        const char* typeLine;
        const char* encoding;
        const char* disposition;
    } cases[] = {
        {"NOTES", 0, 0, 0, 1, 0, 0, "application/octet-stream; name=\"NOTES\"; type=Binary",
         "base64", "attachment"},
        {"data.bin", 0, 0, 1, 1, 0, 0, "application/octet-stream; name=\"data.bin\"; type=Binary",
         "X-UUencode", "attachment"},
        {"picture.JPG", 0, 0, 0, 1, 0, 1, "image/jpeg; name=\"picture.JPG\"", "base64", "inline"},
        {"picture.gif", 0, 1, 0, 1, 0, 0, "text/plain; name=\"picture.gif\"", "quoted-printable",
         "attachment"},
        {"page.html", 0, 1, 0, 1, 0, 0, "text/html; name=\"page.html\"", "quoted-printable",
         "attachment"},
        {"notes.txt", 1, 0, 0, 1, 0, 0, "application/octet-stream; name=\"notes.txt\"; type=Binary",
         "base64", "attachment"},
        {"notes.txt", 0, 0, 0, 0, 0, 0, "text/plain; name=\"notes.txt\"", "7bit", "attachment"},
        {"notes.txt", 0, 0, 0, 0, 1, 0, "text/plain; name=\"notes.txt\"", "8bit", "attachment"},
        // Uuencoding is for binary data: text goes unencoded then.
        {"notes.txt", 0, 0, 1, 1, 0, 0, "text/plain; name=\"notes.txt\"", "7bit", "attachment"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, "hello\n");
        RecordingSender sender;
        sender.binaryAttachments = c.binary;
        sender.textAttachments = c.text;
        sender.uuencodeBody = c.uuencode;
        sender.quotedPrintable = c.quotedPrintable;
        sender.eightBit = c.eightBit;
        sender.inlineAttachments = c.inlined;
        ASSERT_EQ(sender.writeAttachment("B", path, nullptr), 1);
        EXPECT_EQ(sender.wire.substr(0, sender.wire.find("\r\n\r\n") + 4),
                  std::string("\r\n--B\r\nContent-Type: ") + c.typeLine +
                      "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\nContent-Disposition: " +
                      c.disposition + "; filename=\"" + c.name + "\"\r\n\r\n")
            << c.name << " " << c.encoding;
    }
}

TEST_F(MimeBodyWriterTest, UuencodedAttachmentCarriesItsName) {
    RecordingSender sender;
    sender.uuencodeBody = 1;
    ASSERT_EQ(sender.writeAttachment("B", dir.write("data.bin", "Cat"), nullptr), 1);
    EXPECT_EQ(sender.wire.substr(sender.wire.find("\r\n\r\n") + 4),
              "begin 644 data.bin\n#0V%T\n`\nend\n");
}

TEST_F(MimeBodyWriterTest, MissingOrUnreadableFileWritesNothing) {
    RecordingSender sender;
    EXPECT_EQ(sender.writeAttachment("B", dir.file("missing.pdf"), nullptr), 0);
    EXPECT_EQ(sender.writeAttachment("B", dir.path().string(), nullptr), 0);
    EXPECT_EQ(sender.wire, "");

    // Gone between queueing and sending: the message goes out without it.
    const std::string path = dir.write("gone.pdf", "x");
    ASSERT_EQ(sender.addAttachment(path), 1);
    std::filesystem::remove(path);
    sender.sendPlain("you@example.net", "body");
    EXPECT_FALSE(contains(sender.wire, "gone.pdf"));
    EXPECT_EQ(skeleton(sender.wire), "Content-Type: multipart/mixed; boundary=\"" OUTER
                                     "\"\n"
                                     "--" OUTER
                                     "\n"
                                     "Content-Type: text/plain; charset=us-ascii\n"
                                     "Content-Transfer-Encoding: quoted-printable\n"
                                     "--" OUTER "--\n");
}

TEST_F(MimeBodyWriterTest, TextAttachmentWithBareLineFeedsGoesOutWithCrLf) {
    RecordingSender sender;
    ASSERT_EQ(sender.writeAttachment("B", fixture("notes-lf.txt"), nullptr), 1);
    EXPECT_EQ(sender.wire.substr(sender.wire.find("\r\n\r\n") + 4),
              "Notes with bare line feeds\r\n"
              "=2Ea line that starts with a dot\r\n"
              "trailing blank=20\r\n"
              "caf=E9 =3D coffee\r\n" +
                  std::string(75, 'x') + "=\r\n" + std::string(25, 'x') +
                  "\r\n"
                  "last line without an end");
}

TEST_F(MimeBodyWriterTest, QuotedPrintableTextSurvivesAnyBlockSize) {
    // A CR LF pair and long lines fall across block boundaries.
    std::string text = "0123456789abcde\r\n" + std::string(200, 'y') + " \r\n.z\n";
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " \xe9\r\n";
    const std::string path = dir.write("text.txt", text);
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) expected += '\r';
        expected += text[i];
    }
    for (int size : {1, 2, 7, 16, 45, 64, 4096}) {
        RecordingSender sender;
        sender.setBufferSize(size);
        ASSERT_EQ(sender.writeAttachment("B", path, nullptr), 1);
        const std::string content = sender.wire.substr(sender.wire.find("\r\n\r\n") + 4);
        EXPECT_FALSE(contains(content, "\r\r")) << size;
        for (const std::string& line : lines(content)) {
            EXPECT_LE(line.size(), 76u) << size << ": " << line;
            EXPECT_NE(line.rfind(".", 0), 0u) << size << ": " << line;
        }
        EXPECT_EQ(quotedPrintableDecode(content), expected) << size;
        EXPECT_EQ(sender.bytesSent, static_cast<int>(text.size())) << size;
    }
}

TEST_F(MimeBodyWriterTest, UnencodedTextKeepsTheDotRuleAcrossBlocks) {
    // Blocks of 8: "1234567\n" ".dot\n123" ".5678\n" - the third block's dot is
    // inside a line. On the wire every line ends with CR LF.
    const std::string path = dir.write("plain.txt", "1234567\n.dot\n123.5678\n");
    const auto content = [&](bool dotTerminated) {
        RecordingSender sender;
        sender.setBufferSize(8);
        sender.quotedPrintable = 0;
        sender.noDotTerminator = dotTerminated ? 0 : 1;
        sender.addAttachment(SharedString(path));
        sender.sendPlain("you@example.net", "body");
        const std::size_t start = sender.wire.find("filename=\"plain.txt\"\r\n\r\n");
        return sender.wire.substr(start + 24, 30);
    };
    EXPECT_EQ(content(true), "1234567\r\n..dot\r\n123.5678\r\n\r\n--");
    EXPECT_EQ(content(false), "1234567\r\n.dot\r\n123.5678\r\n\r\n--N");
}

TEST_F(MimeBodyWriterTest, BinaryAttachmentIsStreamedInBase64LinesOf72) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xff);
    const std::string path = dir.write("blob.bin", bytes);
    for (int size : {45, 4096}) {
        RecordingSender sender;
        sender.setBufferSize(size);
        ASSERT_EQ(sender.writeAttachment("B", path, nullptr), 1);
        const std::string content = sender.wire.substr(sender.wire.find("\r\n\r\n") + 4);
        const std::vector<std::string> all = lines(content);
        for (std::size_t i = 0; i + 1 < all.size(); ++i) ASSERT_EQ(all[i].size(), 72u) << i;
        EXPECT_EQ(base64Decode(content), bytes);
        // Streamed: no single write grows with the file.
        EXPECT_LE(sender.largestSend, 3 * size + 200) << size;
        EXPECT_EQ(sender.progressDone, static_cast<int>(bytes.size()));
    }
}

TEST_F(MimeBodyWriterTest, UuencodedAttachmentKeepsWholeLinesAndDoubledDots) {
    // 14-byte lines start with ".": the last line of a 59-byte file.
    const std::string bytes(45 + 14, 'q');
    const std::string path = dir.write("dots.bin", bytes);
    for (int size : {10, 50, 4096}) {
        RecordingSender sender;
        sender.setBufferSize(size);
        sender.uuencodeBody = 1;
        // Dots are doubled, and lines end, as the message goes on the wire.
        sender.addAttachment(SharedString(path));
        sender.sendPlain("you@example.net", "body");
        const std::size_t start = sender.wire.find("begin 644 dots.bin");
        const std::string text = sender.wire.substr(start, sender.wire.find("end\r\n") + 3 - start);
        EXPECT_EQ(text.find('\n'), text.find('\r') + 1);
        const std::vector<std::string> all = lines(text);
        if (size >= 45) {
            ASSERT_EQ(all.size(), 5u) << size;
            EXPECT_EQ(all[1][0], 'M');
            EXPECT_EQ(all[2].substr(0, 2), "..");
        }
        EXPECT_EQ(all.back(), "end") << size;
    }
}

TEST_F(MimeBodyWriterTest, FileNameIsWrittenOnOneLine) {
    const std::string path = dir.write("evil\r\nX-Injected: 1.txt", "x");
    RecordingSender sender;
    ASSERT_EQ(sender.writeAttachment("B", path, nullptr), 1);
    EXPECT_TRUE(
        contains(sender.wire, "Content-Type: text/plain; name=\"evil  X-Injected: 1.txt\"\r\n"));
    EXPECT_FALSE(contains(sender.wire, "\nX-Injected"));

    RecordingSender related;
    const SharedString id = "cid:a\r\nX-Injected: 2";
    ASSERT_EQ(related.writeAttachment("B", path, &id), 1);
    EXPECT_TRUE(contains(related.wire, "Content-ID: <a  X-Injected: 2>\r\n"));
    EXPECT_FALSE(contains(related.wire, "\nX-Injected"));
}

TEST_F(MimeBodyWriterTest, ProgressCoversBodyAndFiles) {
    RecordingSender sender;
    sender.setBufferSize(512);
    ASSERT_EQ(sender.addAttachment(dir.write("a.bin", std::string(5000, 'a'))), 1);
    ASSERT_EQ(sender.addAttachment(fixture("notes-lf.txt")), 1);
    sender.sendPlain("you@example.net", std::string(1000, '\xe9'));
    ASSERT_GE(sender.percents.size(), 5u);
    EXPECT_EQ(sender.percents.front(), 0);
    EXPECT_EQ(sender.percents.back(), 100);
    for (std::size_t i = 1; i < sender.percents.size(); ++i)
        EXPECT_LE(sender.percents[i - 1], sender.percents[i]);
}

TEST(MimeBodyWriterNames, FileNameOfAPath) {
    EXPECT_EQ(MimeBodyWriter::fileName("dir/sub/report.pdf"), "report.pdf");
    EXPECT_EQ(MimeBodyWriter::fileName("C:\\upload\\photo.jpg"), "photo.jpg");
    EXPECT_EQ(MimeBodyWriter::fileName("plain"), "plain");
    EXPECT_EQ(MimeBodyWriter::fileName("dir/"), "");
}

}  // namespace
}  // namespace vandra
