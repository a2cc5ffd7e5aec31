// What the writer composes, the parser must take apart again: a table of
// messages written by MessageWriter into memory (no transport: no dots, no
// end line) and read back by the parser as a file of exactly that size,
// each checked for its text, its parts and their bytes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "codec/MemoryOutputStream.h"
#include "compose/MessageSender.h"
#include "compose/MessageWriter.h"
#include "read/StringReader.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

// The composition settings, with no transport behind them.
class Composition : public MessageSender {
public:
    Result login(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::nothingToDo);
    }
};

// A text as lines with LF ends, without the blank lines the writer puts
// after a body.
std::string lines(std::string text) {
    std::erase(text, '\r');
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
}

std::string allBytes() {
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

struct Parsed {
    std::string subject;
    std::string body;
    // Named parts by name, nameless ones by type, as the parser handed them out.
    std::map<std::string, std::string> parts;
    std::map<std::string, std::string> ids;
};

Parsed parse(const std::string& message) {
    test::StringReader reader(message);
    reader.extract = 1;
    reader.preferHtml = 1;
    Parsed parsed;
    if (reader.parseAll() <= 0) return parsed;
    parsed.subject = reader.subject.str();
    parsed.body = reader.bodyText().str();
    while (auto data = reader.nextPart()) {
        const std::string key =
            reader.partName.empty()
                ? reader.contentType.str().substr(0, reader.contentType.view().find(';'))
                : reader.partName.str();
        parsed.parts[key] = *data;
        if (!reader.contentId.empty()) parsed.ids[key] = reader.contentId.str();
    }
    return parsed;
}

TEST(MessageRoundTripTest, WrittenMessagesParseBackIntoTheirPartsAndBytes) {
    test::TempDir dir;
    const std::string binary = dir.write("data.bin", allBytes());
    const std::string latin = "caf\xc3\xa9 cr\xc3\xa8me, line one\nline two\n";
    const std::string text = dir.write("notes.txt", latin);
    const std::string accented = dir.write("r\xc3\xa9sum\xc3\xa9.pdf", allBytes());
    const std::string image = dir.write("pixel.png", allBytes().substr(0, 300));
    const std::string longLine(2500, 'x');
    const std::string html =
        "<html><body><p>Figures.</p>\r\n<p>.leading dot</p>"
        "<img src=\"cid:pixel@example.org\"></body></html>\r\n";

    struct Case {
        const char* name;
        std::string body;
        std::function<void(MessageSender&)> setUp;
        // The body text expected back (CR removed), when it is checked.
        std::string text;
        // Parts by name (or type) and their bytes; text parts compare without CR.
        std::map<std::string, std::string> parts;
        std::map<std::string, std::string> ids;
    };
    const Case cases[] = {
        {"plain text",
         "Hello,\r\n.a dot line\r\nbye\r\n",
         [](MessageSender&) {},
         "Hello,\n.a dot line\nbye\n",
         {},
         {}},
        {"8-bit text", latin, [](MessageSender&) {}, latin, {}, {}},
        {"a line over 998 bytes",
         "short\r\n" + longLine + "\r\nend\r\n",
         [](MessageSender&) {},
         "short\n" + longLine + "\nend\n",
         {},
         {}},
        {"HTML with its alternative",
         html,
         [](MessageSender& s) {
             s.html = 1;
             s.alternative = 1;
         },
         "",
         {{"text/html", lines(html)}},
         {}},
        {"base64 attachment",
         "see the file\r\n",
         [&](MessageSender& s) { s.addAttachment(SharedString(binary)); },
         "",
         {{"data.bin", allBytes()}},
         {}},
        {"quoted-printable text attachment",
         "see the notes\r\n",
         [&](MessageSender& s) { s.addAttachment(SharedString(text)); },
         "",
         {{"notes.txt", latin}},
         {}},
        {"uuencoded attachment",
         "see the file\r\n",
         [&](MessageSender& s) {
             s.uuencodeBody = 1;
             s.addAttachment(SharedString(binary));
         },
         "",
         {{"data.bin", allBytes()}},
         {}},
        {"a name beyond ASCII",
         "see the file\r\n",
         [&](MessageSender& s) { s.addAttachment(SharedString(accented)); },
         "",
         // The name goes out in the RFC 2231 form with a plain name= beside
         // it; the reader takes the plain one.
         {{"r_sum_.pdf", allBytes()}},
         {}},
        {"inline related image",
         html,
         [&](MessageSender& s) {
             s.html = 1;
             s.addRelated(SharedString(image), SharedString("cid:pixel@example.org"));
         },
         "",
         {{"pixel.png", allBytes().substr(0, 300)}, {"text/html", lines(html)}},
         {{"pixel.png", "pixel@example.org"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Composition settings;
        c.setUp(settings);
        MemoryOutputStream out;
        MessageWriter writer(settings, out);
        ASSERT_EQ(
            writer.writeWithStrings("me@example.org", "", "you@example.org", "Round trip",
                                    c.body.data(), static_cast<int>(c.body.size()), "", "", ""),
            1)
            << writer.failure();
        const std::string message(out.view());
        // The writer adds no transport framing.
        EXPECT_FALSE(message.ends_with("\r\n.\r\n"));

        const Parsed parsed = parse(message);
        EXPECT_EQ(parsed.subject, "Round trip");
        if (!c.text.empty()) {
            EXPECT_EQ(lines(parsed.body), c.text);
        }
        for (const auto& [key, bytes] : c.parts) {
            const auto found = parsed.parts.find(key);
            ASSERT_NE(found, parsed.parts.end()) << key << " in\n" << message;
            const bool textPart = key.starts_with("text/") || key.ends_with(".txt");
            if (textPart) {
                EXPECT_EQ(lines(found->second), bytes) << key;
            } else {
                EXPECT_TRUE(found->second == bytes) << key;
            }
        }
        EXPECT_EQ(parsed.ids.size(), c.ids.size());
        for (const auto& [key, id] : c.ids) {
            const auto found = parsed.ids.find(key);
            ASSERT_NE(found, parsed.ids.end()) << key;
            EXPECT_NE(found->second.find(id), std::string::npos) << found->second;
        }
    }
}

}  // namespace
}  // namespace vandra
