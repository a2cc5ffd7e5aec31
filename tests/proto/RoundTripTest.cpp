// What the composing side writes, the reading side must take apart again:
// a message composed by the sender (HTML with a generated alternative, a
// related image and two attachments) parsed back into the same parts and
// bytes, read as a POP3 reader reads it, up to the final "." line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "proto/RecordingSender.h"
#include "read/StringReader.h"

namespace vandra {
namespace {

std::string composeFixture(const std::string& name) {
    return test::sourceDir() + "/tests/fixtures/compose/" + name;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RoundTripTest, ComposedMessageParsesBackIntoItsPartsAndBytes) {
    test::RecordingSender sender;
    sender.html = 1;
    sender.alternative = 1;
    ASSERT_EQ(sender.addRelated(composeFixture("pixel.png"), "cid:pixel@example.org"), 1);
    ASSERT_EQ(sender.addAttachment(composeFixture("report.pdf")), 1);
    ASSERT_EQ(sender.addAttachment(composeFixture("notes-lf.txt")), 1);
    const std::string html =
        "<html><body><p>Quarterly figures.</p>\r\n<p>.leading dot</p>"
        "<img src=\"cid:pixel@example.org\"></body></html>\r\n";
    ASSERT_EQ(sender.sendWithStrings("me@example.org", "", "you@example.org", "Figures",
                                     html.data(), static_cast<int>(html.size()), "", "", "", ""),
              1);

    test::StringReader reader(sender.wire);
    reader.extract = 1;
    reader.preferHtml = 1;
    ASSERT_GT(reader.parseDotTerminated(), 0);
    EXPECT_EQ(reader.subject, "Figures");
    EXPECT_EQ(reader.to, "you@example.org");
    // Everything up to and including the final "." line was read.
    EXPECT_EQ(reader.consumed(), sender.wire.size());

    std::map<std::string, std::string> named;
    std::string htmlText;
    while (auto data = reader.nextPart()) {
        if (!reader.partName.empty()) {
            named[reader.partName.str()] = *data;
        } else if (reader.contentType.view().substr(0, 9) == "text/html") {
            htmlText += *data;
        }
    }
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named["report.pdf"], fileBytes(composeFixture("report.pdf")));
    EXPECT_EQ(named["pixel.png"], fileBytes(composeFixture("pixel.png")));
    // Text attachments travel with CR LF line ends: the bare LF file comes
    // back with the line ends of the wire, and the same text.
    std::string notes = fileBytes(composeFixture("notes-lf.txt"));
    std::string received = named["notes-lf.txt"];
    std::erase(received, '\r');
    EXPECT_EQ(received.substr(0, notes.size()), notes);
    // The HTML version was kept (preferHtml), dot-stuffing undone.
    EXPECT_NE(htmlText.find("<p>.leading dot</p>"), std::string::npos) << htmlText;
}

}  // namespace
}  // namespace vandra
