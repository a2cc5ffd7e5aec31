/*
 * Checks how ContentTypes::forName turns a file name and two settings into a MIME type and a
 * transfer class. One table lists the inputs with the expected results, and a single loop compares
 * type, binary flag and isText. The extension is compared without regard to case, and an unknown
 * or absent one falls back to binary application/octet-stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/ContentTypes.h"

namespace vandra {
namespace {

TEST(ContentTypes, ChosenFromTheExtension) {
    const struct {
        const char* name;
        // The two settings are inputs, while binary and text further down are expected results.
        // They are separate because an image or a PDF is neither.
        bool binaryAttachments;
        bool textAttachments;
        const char* type;
        bool binary;
        bool text;
    } cases[] = {
        {"report.pdf", false, false, "application/pdf", false, false},
        {"NOTES", false, false, "application/octet-stream", true, false},
        {"data.bin", false, false, "application/octet-stream", true, false},
        {"picture.JPG", false, false, "image/jpeg", false, false},
        {"picture.jpeg", false, false, "application/octet-stream", true, false},
        {"scan.TIFF", false, false, "image/tiff", false, false},
        {"scan.tif", false, false, "image/tiff", false, false},
        {"logo.gif", false, false, "image/gif", false, false},
        {"logo.png", false, false, "image/png", false, false},
        {"bundle.Zip", false, false, "application/x-zip-compressed", false, false},
        {"page.htm", false, false, "text/html", false, true},
        {"page.HTML", false, false, "text/html", false, true},
        {"notes.txt", false, false, "text/plain", false, true},
        {".txt", false, false, "text/plain", false, true},
        {"archive.tar.gz", false, false, "application/octet-stream", true, false},
        // Every extension is text with textAttachments, but HTML stays HTML
        // and a name without a dot stays binary.
        {"picture.gif", false, true, "text/plain", false, true},
        {"page.html", false, true, "text/html", false, true},
        {"NOTES", false, true, "application/octet-stream", true, false},
        {"notes.txt", true, false, "application/octet-stream", true, false},
        {"page.html", true, true, "application/octet-stream", true, false},
    };
    // binaryAttachments wins over everything else: "page.html" with both settings on is binary.
    // With textAttachments alone, "picture.gif" becomes text/plain although its extension is
    // known.
    for (const auto& c : cases) {
        const ContentTypes::Choice choice =
            ContentTypes::forName(c.name, c.binaryAttachments, c.textAttachments);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(choice.type, c.type) << c.name;
        EXPECT_EQ(choice.binary, c.binary) << c.name;
        EXPECT_EQ(choice.isText(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace vandra
