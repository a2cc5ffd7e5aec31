// A message composed by another implementation (Python's email package) is
// parsed to the exact bytes of its attachments.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "StringReader.h"
#include "read/FileMailboxReader.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

// Runs the composing script; returns its listing (name -> content type).
std::map<std::string, std::string> compose(const test::TempDir& dir) {
    // The quotes keep a path with spaces whole for the shell. Joining the error stream to the
    // output puts a Python traceback into the listing, where the check on the exit status prints
    // it.
    const std::string command = "python3 '" + test::fixturePath("compose_message.py") + "' '" +
                                dir.path().string() + "' 2>&1";
    std::string listing;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char block[1024];
        std::size_t count;
        while ((count = std::fread(block, 1, sizeof block, pipe)) > 0) listing.append(block, count);
        // pclose gives the wait status of the command, 0 only if the script ran through. EXPECT is
        // used because ASSERT returns without a value, which does not compile in a function that
        // returns a map.
        EXPECT_EQ(::pclose(pipe), 0) << listing;
    } else {
        ADD_FAILURE() << "cannot run python3";
    }
    std::map<std::string, std::string> types;
    std::istringstream lines(listing);
    std::string name, type;
    while (lines >> name >> type) types[name] = type;
    return types;
}

TEST(MimeInteropTest, AttachmentsOfAForeignMessageDecodeByteForByte) {
    test::TempDir dir;
    const auto types = compose(dir);
    // compose only notes a failure and goes on, so this check is what ends the test when the
    // script gave no proper listing.
    ASSERT_EQ(types.size(), 3u);

    FileMailboxReader reader;
    reader.extract = 1;
    reader.decodeWords = 1;
    ASSERT_EQ(reader.open(dir.file("message.eml"), ""), 1);
    ASSERT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.subject.str(), dir.read("subject.txt"));
    EXPECT_EQ(reader.from, "Zo\xC3\xAB Sender <zoe@example.org>");
    EXPECT_EQ(reader.to, "one@example.org, two@example.org");
    EXPECT_EQ(reader.messageId, "<interop@example.org>");

    std::map<std::string, std::string> found;
    std::string text;
    int htmlParts = 0;
    while (auto data = reader.nextPart()) {
        if (reader.contentType.view().substr(0, 9) == "text/html") ++htmlParts;
        // A part without a name counts as body text. Several are joined, so the check at the end
        // searches the text.
        if (reader.partName.empty()) {
            text += *data;
            continue;
        }
        // at throws for a name the script did not list, which fails the test. With the equal sizes
        // below, both sets of names are therefore the same.
        EXPECT_EQ(reader.mainType(), types.at(reader.partName.str())) << reader.partName;
        found[reader.partName.str()] = *data;
    }
    ASSERT_EQ(found.size(), types.size());
    for (const auto& [name, data] : found) {
        EXPECT_EQ(data, dir.read(name)) << name;
    }
    // The alternative keeps its plain version only.
    EXPECT_EQ(htmlParts, 0);
    EXPECT_NE(text.find("Plain text body.\nSecond line with caf\xC3\xA9.\n"), std::string::npos);
}

}  // namespace
}  // namespace vandra
