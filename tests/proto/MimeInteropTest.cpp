// Messages composed here are parsed by an independent MIME implementation,
// Python's standard email package (tests/compose/mime_check.py): the structure
// must be what was asked for, and every part must decode to its source bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/FileAndCommandOutput.h"
#include "proto/RecordingSender.h"
#include "support/HeaderText.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::unfold;

using test::RecordingSender;

std::string fixture(const char* name) {
    return test::sourceDir() + "/tests/fixtures/compose/" + name;
}

// What a mail server keeps of a dot-terminated transfer: the terminating line
// removed and the doubled dots undone.
std::string received(const std::string& wire) {
    std::string message = wire.substr(0, wire.size() - 3);  // ".\r\n"
    std::string result;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        end = end == std::string::npos ? message.size() : end + 1;
        if (message[start] == '.') ++start;
        result.append(message, start, end - start);
        start = end;
    }
    return result;
}

using test::readFile;

std::string crLfToLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The lines of a text, as the parser hands decoded text back: line feeds for
// line ends, and without the blank lines that close a part.
std::string textLines(const std::string& text) {
    std::string out = crLfToLf(text);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class MimeInteropTest : public ::testing::Test {
protected:
    void SetUp() override { test::useZone("UTC0"); }

    // Runs the parser over the message as the server keeps it; returns its
    // description of the parts (decoded payloads land in dir/out/<n>).
    std::string parse(const RecordingSender& sender, const std::string& headers = "") {
        EXPECT_EQ(sender.wire.substr(sender.wire.size() - 5), "\r\n.\r\n");
        const std::string message = dir.write("message.eml", received(sender.wire));
        const std::string out = dir.file("out");
        std::filesystem::create_directories(out);
        const std::string command = "/usr/bin/python3 '" + test::sourceDir() +
                                    "/tests/compose/mime_check.py' '" + message + "' '" + out +
                                    "' " + headers + " 2>&1";
        std::string description;
        EXPECT_EQ(test::runCommand(command, description), 0) << description;
        return description;
    }
    std::string payload(int number) { return dir.read("out/" + std::to_string(number)); }

    test::TempDir dir;
};

TEST_F(MimeInteropTest, PlainMessage) {
    RecordingSender sender;
    sender.realClock = true;
    sender.setCharset("iso-8859-1");
    const std::string body =
        "Hello\r\n.a dot line\r\ncaf\xe9 \r\n" + std::string(120, 'w') + "\r\n";
    sender.sendPlain("you@example.net", body,
                     "Gr\xfc\xdf"
                     "e");
    EXPECT_EQ(parse(sender), "0 text/plain - 0\n");
    EXPECT_EQ(textLines(payload(0)), textLines(body));
}

TEST_F(MimeInteropTest, UuencodedMessage) {
    RecordingSender sender;
    sender.realClock = true;
    sender.uuencodeBody = 1;
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>(i % 251);
    sender.sendPlain("you@example.net", body);
    EXPECT_EQ(parse(sender), "0 text/plain - 0\n");
    EXPECT_EQ(payload(0), body);
}

TEST_F(MimeInteropTest, HtmlWithAlternative) {
    RecordingSender sender;
    sender.realClock = true;
    sender.html = 1;
    sender.alternative = 1;
    const std::string html = "<html><body><p>Hello</p>\r\n.<p>there</p></body></html>\r\n";
    sender.sendPlain("you@example.net", html);
    EXPECT_EQ(parse(sender),
              "0 multipart/alternative - -\n"
              "1 text/plain - 0\n"
              "1 text/html - 1\n");
    EXPECT_EQ(textLines(payload(1)), textLines(html));
    EXPECT_NE(payload(0).find("Hello"), std::string::npos);
}

TEST_F(MimeInteropTest, HtmlWithRelatedImageAndTwoAttachments) {
    std::string binary;
    for (int round = 0; round < 40; ++round)
        for (int byte = 0; byte < 256; ++byte) binary += static_cast<char>(byte);
    const std::string blob = dir.write("blob.bin", binary);

    RecordingSender sender;
    sender.realClock = true;
    sender.html = 1;
    sender.alternative = 1;
    ASSERT_EQ(sender.addRelated(fixture("pixel.png"), "cid:pixel@example.org"), 1);
    ASSERT_EQ(sender.addAttachment(blob), 1);
    ASSERT_EQ(sender.addAttachment(fixture("notes-lf.txt")), 1);
    const std::string html = "<p>Look: <img src=\"cid:pixel@example.org\"></p>\r\n";
    sender.sendPlain("you@example.net", html);
    EXPECT_EQ(parse(sender),
              "0 multipart/mixed - -\n"
              "1 multipart/alternative - -\n"
              "2 text/plain - 0\n"
              "2 multipart/related - -\n"
              "3 text/html - 1\n"
              "3 image/png pixel.png 2\n"
              "1 application/octet-stream blob.bin 3\n"
              "1 text/plain notes-lf.txt 4\n");
    EXPECT_EQ(textLines(payload(1)), textLines(html));
    EXPECT_EQ(payload(2), readFile(fixture("pixel.png")));
    EXPECT_EQ(payload(3), binary);
    // Text goes out with CR LF line ends; its lines are those of the file.
    EXPECT_EQ(crLfToLf(payload(4)), readFile(fixture("notes-lf.txt")));
}

TEST_F(MimeInteropTest, UuencodedAttachment) {
    std::string binary;
    for (int i = 0; i < 10000; ++i) binary += static_cast<char>((i * 31) & 0xff);
    RecordingSender sender;
    sender.realClock = true;
    sender.uuencodeBody = 1;
    ASSERT_EQ(sender.addAttachment(dir.write("data.bin", binary)), 1);
    sender.sendPlain("you@example.net", "See attached.\r\n");
    EXPECT_EQ(parse(sender),
              "0 multipart/mixed - -\n"
              "1 text/plain - 0\n"
              "1 application/octet-stream data.bin 1\n");
    EXPECT_EQ(textLines(payload(0)), "See attached.");
    EXPECT_EQ(payload(1), binary);
}

// How the parser shows a header value (mime_check.py prints a Python repr).
std::string shown(const std::string& name, const std::string& value) {
    const char quote = value.find('\'') != std::string::npos ? '"' : '\'';
    return name + ": " + quote + value + quote + "\n";
}

// Every line of the wire within the limit of RFC 5322, and header lines
// folded near 78 characters where they have blanks.
void expectShortLines(const std::string& wire) {
    const std::size_t headerEnd = wire.find("\r\n\r\n");
    std::size_t at = 0;
    for (std::size_t end; (end = wire.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = wire.substr(at, end - at);
        EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
        if (at < headerEnd && line.find(' ', 1) != std::string::npos) {
            EXPECT_LE(line.size(), 90u) << line;
        }
    }
}

// Encoded words of at most 75 characters (RFC 2047 2).
void expectShortWords(const std::string& wire) {
    const std::string header = wire.substr(0, wire.find("\r\n\r\n"));
    for (std::size_t at = 0; (at = header.find("=?", at)) != std::string::npos;) {
        const std::size_t end =
            header.find("?=", header.find('?', header.find('?', at + 2) + 1) + 1);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end + 2 - at, 75u) << header.substr(at, end + 2 - at);
        at = end + 2;
    }
}

TEST_F(MimeInteropTest, HeadersReadBackAsGiven) {
    std::string longAscii;
    for (int i = 0; i < 150; ++i) longAscii += "word" + std::to_string(i % 10) + "xxxx ";
    longAscii += "end";  // about 1,500 characters
    std::string longUtf8;
    for (int i = 0; i < 100; ++i)
        longUtf8 +=
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x82\xac\xf0\x9f\x98\x80 ";
    longUtf8 += "Ende";
    struct Case {
        const char* what;
        std::string subject;
        std::string from;
        std::string organization;
        std::string charset;  // given, or empty
        std::string shownSubject;
        std::string shownFrom;
    };
    const std::vector<Case> cases = {
        {"long ASCII subject", longAscii, "me@example.org", "", "", longAscii, "me@example.org"},
        {"long UTF-8 subject", longUtf8, "me@example.org", "", "", longUtf8, "me@example.org"},
        {"a word longer than a line", std::string(1200, 'z'), "me@example.org", "", "",
         std::string(1200, 'z'), "me@example.org"},
        {"text that looks encoded", "=?utf-8?q?x?= and =?iso-8859-1?b?QQ==?=",
         "\"=?utf-8?q?Eve?=\" <eve@example.org>", "=?utf-8?q?Org?=", "",
         "=?utf-8?q?x?= and =?iso-8859-1?b?QQ==?=", "=?utf-8?q?Eve?= <eve@example.org>"},
        {"UTF-8 without a charset",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "J\xc3\xb6rg M\xc3\xbcller <joerg@example.org>", "M\xc3\xbcller AG", "",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "J\xc3\xb6rg M\xc3\xbcller <joerg@example.org>"},
        // Latin-1 bytes are no UTF-8: they keep the default label.
        {"Latin-1 text",
         "Gr\xfc\xdf"
         "e",
         "J\xf6rg <joerg@example.org>", "", "",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "J\xc3\xb6rg <joerg@example.org>"},
        // A charset that is given names the text, whatever it holds.
        {"given charset", "\xc3\xa9t\xc3\xa9", "me@example.org", "", "iso-8859-1",
         "\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9", "me@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSender sender;
        sender.realClock = true;
        sender.setCharset("iso-8859-1");
        if (!c.charset.empty()) {
            sender.setCharset(SharedString(c.charset));
            sender.detectUtf8 = 0;
        }
        sender.setOrganization(SharedString(c.organization));
        const std::string body = "hello\r\n";
        static_cast<void>(sender.sendWithStrings(SharedString(c.from), "", "you@example.net",
                                                 SharedString(c.subject), body.data(),
                                                 static_cast<int>(body.size()), "", "", "", ""));
        expectShortLines(sender.wire);
        expectShortWords(sender.wire);
        std::string expected =
            "0 text/plain - 0\n" + shown("Subject", c.shownSubject) + shown("From", c.shownFrom);
        std::string headers = "Subject From";
        if (!c.organization.empty()) {
            expected += shown("Organization", c.organization);
            headers += " Organization";
        }
        EXPECT_EQ(parse(sender, headers), expected);
    }
}

// Bodies say what they hold, and go out within the line limit, whatever the
// options ask: the parser gets back the given bytes under the right label.
TEST_F(MimeInteropTest, BodiesAreLabelledByWhatTheyHold) {
    const std::string utf8 =
        "Gr\xc3\xbc\xc3\x9f"
        "e\r\n";
    const std::string longLine = std::string(1500, 'w') + "\r\n";
    struct Case {
        const char* what;
        bool html;
        bool eightBit;      // "-8"
        bool quoted;        // else "-qp:0"
        const char* given;  // "-charset:", or null
        std::string body;
        std::string type;  // as the parser shows it
        std::string encoding;
    };
    const std::vector<Case> cases = {
        {"-qp:0, UTF-8", false, false, false, nullptr, utf8, "text/plain; charset=\"utf-8\"",
         "8bit"},
        {"-qp:0, Latin-1", false, false, false, nullptr,
         "Gr\xfc\xdf"
         "e\r\n",
         "text/plain; charset=\"iso-8859-1\"", "8bit"},
        {"-qp:0, ASCII", false, false, false, nullptr, "plain\r\n",
         "text/plain; charset=\"iso-8859-1\"", "7bit"},
        {"quoted-printable, UTF-8", false, false, true, nullptr, utf8,
         "text/plain; charset=\"utf-8\"", "quoted-printable"},
        {"given charset", false, false, false, "iso-8859-15", utf8,
         "text/plain; charset=\"iso-8859-15\"", "8bit"},
        {"-8, long line", false, true, false, nullptr, "short\r\n" + longLine,
         "text/plain; charset=\"iso-8859-1\"", "quoted-printable"},
        {"-qp:0, long line", false, false, false, nullptr, longLine,
         "text/plain; charset=\"iso-8859-1\"", "quoted-printable"},
        {"-html -8, long line", true, true, false, nullptr, "<p>" + longLine,
         "text/html; charset=\"iso-8859-1\"", "quoted-printable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSender sender;
        sender.realClock = true;
        sender.setCharset(c.given != nullptr ? c.given : "iso-8859-1");
        sender.detectUtf8 = c.given == nullptr;
        sender.html = c.html;
        sender.eightBit = c.eightBit;
        sender.quotedPrintable = c.quoted;
        sender.sendPlain("you@example.net", c.body);
        expectShortLines(sender.wire);
        EXPECT_EQ(parse(sender, "Content-Type Content-Transfer-Encoding"),
                  std::string(c.html ? "0 text/html - 0\n" : "0 text/plain - 0\n") +
                      shown("Content-Type", c.type) +
                      shown("Content-Transfer-Encoding", c.encoding));
        EXPECT_EQ(textLines(payload(0)), textLines(c.body));
    }
}

// The same in a multipart message: the plain-text alternative, and a text
// attachment that is looked at before its label is written.
TEST_F(MimeInteropTest, PartsAreLabelledByWhatTheyHold) {
    const std::string longText = "first\n" + std::string(1200, 'n') + "\n";
    const std::string notes = dir.write("notes.txt", longText);
    const std::string latin = dir.write("latin.txt", "caf\xe9\n");
    RecordingSender sender;
    sender.realClock = true;
    sender.setCharset("iso-8859-1");
    sender.quotedPrintable = 0;
    sender.html = 1;
    sender.alternative = 1;
    sender.alternativeText =
        "Gr\xc3\xbc\xc3\x9f"
        "e\r\n";
    ASSERT_EQ(sender.addAttachment(notes), 1);
    ASSERT_EQ(sender.addAttachment(latin), 1);
    sender.sendPlain("you@example.net",
                     "<p>Gr\xc3\xbc\xc3\x9f"
                     "e</p>\r\n");
    expectShortLines(sender.wire);
    EXPECT_EQ(parse(sender),
              "0 multipart/mixed - -\n"
              "1 multipart/alternative - -\n"
              "2 text/plain - 0\n"
              "2 text/html - 1\n"
              "1 text/plain notes.txt 2\n"
              "1 text/plain latin.txt 3\n");
    const std::string wire = unfold(sender.wire);
    const auto labelled = [&](const std::string& label, const std::string& next) {
        return wire.find(label + "\r\n" + next) != std::string::npos;
    };
    EXPECT_TRUE(labelled("Content-Type: text/plain; charset=utf-8",
                         "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9f"
                         "e"));
    EXPECT_TRUE(
        labelled("Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: 8bit"));
    EXPECT_TRUE(labelled("Content-Type: text/plain; name=\"notes.txt\"",
                         "Content-Transfer-Encoding: quoted-printable"));
    EXPECT_TRUE(labelled("Content-Type: text/plain; name=\"latin.txt\"",
                         "Content-Transfer-Encoding: 8bit"));
    EXPECT_EQ(textLines(payload(0)),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(crLfToLf(payload(2)), longText);
    EXPECT_EQ(crLfToLf(payload(3)), "caf\xe9\n");
}

// File names beyond ASCII, long ones and names that look like encoded words
// read back as they were; a plain ASCII name= stands beside them.
TEST_F(MimeInteropTest, FileNamesReadBackAsGiven) {
    struct Case {
        const char* what;
        std::string name;
        std::string shownName;  // as the parser decodes it
        std::string plainName;  // the name= parameter
    };
    std::string longName;
    for (int i = 0; i < 12; ++i) longName += "B\xc3\xa4r\xe2\x82\xac-";
    const std::vector<Case> cases = {
        {"UTF-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e.txt",
         "Gr__e.txt"},
        {"Latin-1", "caf\xe9.pdf", "caf\xc3\xa9.pdf", "caf_.pdf"},
        {"long UTF-8", longName + ".pdf", longName + ".pdf", ""},
        {"looks encoded", "=?utf-8?q?evil?=.pdf", "=?utf-8?q?evil?=.pdf", "=_utf-8_q_evil_=.pdf"},
        {"plain", "report \"final\".pdf", "report \"final\".pdf", "report \\\"final\\\".pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = "content of " + c.name + "\n";
        const std::string file = dir.write(c.name, content);
        RecordingSender sender;
        sender.realClock = true;
        sender.setCharset("iso-8859-1");
        ASSERT_EQ(sender.addAttachment(file), 1);
        sender.sendPlain("you@example.net", "See the file.\r\n");
        expectShortLines(sender.wire);
        const bool pdf = c.name.substr(c.name.size() - 4) == ".pdf";
        EXPECT_EQ(parse(sender), "0 multipart/mixed - -\n1 text/plain - 0\n1 " +
                                     std::string(pdf ? "application/pdf " : "text/plain ") +
                                     c.shownName + " 1\n");
        if (!c.plainName.empty()) {
            EXPECT_NE(unfold(sender.wire).find("; name=\"" + c.plainName + "\""),
                      std::string::npos);
        }
        EXPECT_EQ(crLfToLf(payload(1)), content);
        std::filesystem::remove(file);
    }
}

// A second opinion: a JavaScript MIME parser (tests/compose/js, installed
// there with "npm install") reads the headers, body and file names back as given.
TEST_F(MimeInteropTest, SecondParserReadsHeadersAndNamesAsGiven) {
    const std::string js = test::sourceDir() + "/tests/compose/js";
    if (std::system("node --version >/dev/null 2>&1") != 0 ||
        !std::filesystem::exists(js + "/node_modules/postal-mime"))
        GTEST_SKIP() << "node or " << js << "/node_modules missing: run npm install there";

    std::string subject;
    for (int i = 0; i < 40; ++i)
        subject +=
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x82\xac ";
    subject += "=?utf-8?q?x?= end";
    std::string longName;
    for (int i = 0; i < 12; ++i) longName += "B\xc3\xa4r\xe2\x82\xac-";
    // (A file name that looks like an encoded word is left out: this parser,
    // like readers that decode encoded words in quoted names, decodes it even
    // from the RFC 2231 form.)
    // Binary parts only: this parser keeps the line end that belongs to the
    // delimiter (RFC 2046 5.1.1) in a text part.
    const std::vector<std::string> names = {longName + ".pdf", "notes.bin", "caf\xe9.bin"};
    RecordingSender sender;
    sender.realClock = true;
    sender.setCharset("iso-8859-1");
    sender.quotedPrintable = 0;
    for (const std::string& name : names)
        ASSERT_EQ(sender.addAttachment(dir.write(name, "content of " + name + "\n")), 1);
    const std::string body =
        "Gr\xc3\xbc\xc3\x9f"
        "e\r\n" +
        std::string(1100, 'x') + "\r\n";
    static_cast<void>(sender.sendWithStrings("J\xc3\xb6rg M\xc3\xbcller <joerg@example.org>", "",
                                             "you@example.net", SharedString(subject), body.data(),
                                             static_cast<int>(body.size()), "", "", "", ""));
    expectShortLines(sender.wire);
    expectShortWords(sender.wire);

    const std::string message = dir.write("message.eml", received(sender.wire));
    const std::string out = dir.file("js-out");
    std::filesystem::create_directories(out);
    const std::string command =
        "node '" + js + "/mime_check.mjs' '" + message + "' '" + out + "' 2>&1";
    std::string description;
    EXPECT_EQ(test::runCommand(command, description), 0) << description;
    EXPECT_EQ(description, "subject \"" + subject +
                               "\"\n"
                               "from \"J\xc3\xb6rg M\xc3\xbcller\" \"joerg@example.org\"\n"
                               "text \"Gr\xc3\xbc\xc3\x9f"
                               "e\\n" +
                               std::string(1100, 'x') +
                               "\"\n"
                               "attachment 0 application/pdf \"" +
                               longName +
                               ".pdf\"\n"
                               "attachment 1 application/octet-stream \"notes.bin\"\n"
                               "attachment 2 application/octet-stream \"caf\xc3\xa9.bin\"\n");
    for (std::size_t n = 0; n < names.size(); ++n)
        EXPECT_EQ(dir.read("js-out/" + std::to_string(n)), "content of " + names[n] + "\n");
}

}  // namespace
}  // namespace vandra
