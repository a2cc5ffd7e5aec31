/*
 * Checks how the text of an IMAP body structure is turned into a flat list of parts. Each row's
 * text goes through parsed(), which writes the resulting records as short lines that are compared
 * with the expected ones in order. The rows cover nesting, quoting, over-long names, and input
 * that is cut short or no structure at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/BodyStructure.h"

namespace vandra {
namespace {

// One line per record: number, type, then the fields that are set.
std::vector<std::string> parsed(const std::string& text) {
    PointerQueue<BodyPart> parts;
    const int added = BodyStructure::parse(text, parts);
    std::vector<std::string> lines;
    for (const BodyPart& p : parts) {
        std::string line = p.number.str() + " " + p.mimeType.str();
        if (!p.charset.empty()) line += " charset=" + p.charset.str();
        if (!p.encoding.empty()) line += " enc=" + p.encoding.str();
        if (!p.name.empty()) line += " name=" + p.name.str();
        if (!p.disposition.empty()) line += " disp=" + p.disposition.str();
        if (!p.fileName.empty()) line += " file=" + p.fileName.str();
        // A size of 0 counts as not set, so a part cut off before its size, such as "2 text/html",
        // shows none.
        if (p.size != 0) line += " size=" + std::to_string(p.size);
        lines.push_back(line);
    }
    // The count that parse() returns must match the records it put in the queue, also for input it
    // gives up on.
    EXPECT_EQ(added, static_cast<int>(lines.size()));
    return lines;
}

using Lines = std::vector<std::string>;

TEST(BodyStructureTest, CapturedStructuresGiveTheirParts) {
    struct Case {
        const char* what;
        // The raw strings need the delimiter x: a plain one would end at the parenthesis and quote
        // that close "inner (subject)".
        std::string structure;
        // A multipart stands before its children, although its subtype follows them in the text,
        // and is written in upper case. Cut short before that subtype, it has no record, but its
        // children remain. Names stop at 255 characters: "MULTIPART/" is 10, leaving 245 for the
        // subtype, and "text/" is 5, leaving 250. A type of 300 letters fills all 255, with no
        // room for the slash.
        Lines expected;
    };
    const Case cases[] = {
        {"single part",
         R"x(("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 3028 92))x",
         {"TEXT TEXT/PLAIN charset=US-ASCII enc=7BIT size=3028"}},
        {"text and attachment, with extension data",
         R"x((("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 120 4 NIL NIL NIL NIL))x"
         R"x(("application" "pdf" ("name" "report.pdf") NIL NIL "base64" 40960 NIL)x"
         R"x( ("attachment" ("filename" "report.pdf" "size" "29930")) NIL NIL))x"
         R"x( "mixed" ("boundary" "b1") NIL NIL NIL))x",
         {"TEXT MULTIPART/MIXED", "1 text/plain charset=utf-8 enc=quoted-printable size=120",
          "2 application/pdf enc=base64 name=report.pdf disp=attachment file=report.pdf "
          "size=40960"}},
        {"alternative inside mixed",
         R"x(((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1))x"
         R"x(("text" "html" ("charset" "us-ascii") NIL NIL "7bit" 30 1) "alternative"))x"
         R"x(("image" "png" NIL "<img1>" NIL "base64" 600) "MIXED"))x",
         {"TEXT MULTIPART/MIXED", "1 MULTIPART/ALTERNATIVE",
          "1.1 text/plain charset=us-ascii enc=7bit size=10",
          "1.2 text/html charset=us-ascii enc=7bit size=30", "2 image/png enc=base64 size=600"}},
        {"attached message is one part",
         R"x((("text" "plain" NIL NIL NIL "7bit" 5 1))x"
         R"x(("message" "rfc822" NIL NIL NIL "7bit" 500)x"
         R"x( ("Mon, 1 Jan 2024 10:00:00 +0000" "inner (subject)" NIL NIL NIL NIL NIL NIL NIL "<m@x>"))x"
         R"x( ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 20 2) 12) "mixed"))x",
         {"TEXT MULTIPART/MIXED", "1 text/plain enc=7bit size=5",
          "2 MESSAGE/RFC822 enc=7bit size=500"}},
        {"quoted strings with parentheses and escapes",
         R"x(("application" "octet-stream" ("name" "a (1) \"x\".bin") NIL NIL "base64" 10 NIL NIL NIL NIL))x",
         {"TEXT application/octet-stream enc=base64 name=a (1) \"x\".bin size=10"}},
        {"cut short: the parts found so far",
         R"x((("text" "plain" NIL NIL NIL "7bit" 5 1)("text" "html")x",
         {"1 text/plain enc=7bit size=5", "2 text/html"}},
        // Type and subtype keep to the text limit each, and so does the pair.
        {"long type names are cut to the limit",
         "((\"text\" \"" + std::string(300, 'p') + "\" NIL NIL NIL \"7bit\" 5 1)(\"" +
             std::string(300, 'a') + "\" \"" + std::string(300, 'b') +
             "\" NIL NIL NIL \"base64\" 9) \"" + std::string(300, 'm') + "\")",
         {"TEXT MULTIPART/" + std::string(245, 'M'),
          "1 text/" + std::string(250, 'p') + " enc=7bit size=5",
          "2 " + std::string(255, 'a') + " enc=base64 size=9"}},
        {"nested deeper than the limit", std::string(40, '(') + R"x("text" "plain")x", {}},
        {"not a structure", "NIL", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.structure), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace vandra
