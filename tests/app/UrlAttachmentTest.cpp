#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run/Clients.h"
#include "app/OptionParser.h"
#include "settings/Settings.h"
#include "send/UrlAttachment.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using test::TempDir;

// Text after '|' names the local file and is cut from the address to fetch. The expected filePart
// is what follows the last '/' of the whole string, up to a '?' or '|', so "b.bin|../../etc/x"
// gives "x" while the backslash form still gives "b.bin". An empty local name means nothing usable
// was left, as for "..".
TEST(UrlAttachmentTarget, NamesTheFileInsideTheDirectory) {
    const struct {
        const char* address;
        const char* fetch;
        const char* filePart;
        const char* local;
    } cases[] = {
        {"http://h.test/docs/report.pdf", "http://h.test/docs/report.pdf", "report.pdf",
         "out/report.pdf"},
        {"http://h.test/get.cgi?id=7", "http://h.test/get.cgi?id=7", "get.cgi", "out/get.cgi"},
        {"http://h.test/a/b.bin|mine.dat", "http://h.test/a/b.bin", "b.bin", "out/mine.dat"},
        // Names never climb out of the directory, whatever their separator.
        {"http://h.test/b.bin|../../etc/x", "http://h.test/b.bin", "x", "out/x"},
        {"http://h.test/b.bin|..\\..\\x", "http://h.test/b.bin", "b.bin", "out/x"},
        {"http://h.test/b.bin|..", "http://h.test/b.bin", "b.bin", ""},
        {"http://h.test/", "http://h.test/", "", ""},
    };
    for (const auto& c : cases) {
        const UrlAttachment::Target t = UrlAttachment::target(c.address, "out");
        EXPECT_EQ(t.fetchAddress, c.fetch) << c.address;
        EXPECT_EQ(t.filePart, c.filePart) << c.address;
        EXPECT_EQ(t.localName, c.local) << c.address;
    }
    // An empty directory must add no leading slash, or the file would land in the root directory.
    EXPECT_EQ(UrlAttachment::target("http://h.test/a.txt", "").localName, "a.txt");
}

class UrlOptionTest : public ::testing::Test {
protected:
    void parse(const std::vector<std::string>& args) {
        // The slot for the program name comes first, as in main(). The pointers refer into args,
        // which outlives the call, and no null pointer follows the last one, so the argument count
        // is the sole end marker.
        std::vector<char*> argv{const_cast<char*>("vandra")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        OptionParser(settings, clients, errors).parse(static_cast<int>(argv.size()), argv.data());
    }
    std::string base(const ScriptedPeer& peer) const {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
    }
    TempDir dir;
    Settings settings;
    Clients clients{SharedString()};
    std::ostringstream errors;
};

TEST_F(UrlOptionTest, OptionsBeforeTheUrlSteerItsFetch) {
    ScriptedPeer peer;
    // The empty line ends a request's headers. The script covers two connections, because the
    // fetch comes back with a second request after the 401.
    peer.readUntilLine("")
        .send("HTTP/1.0 401 Unauthorized\r\n\r\n")
        .close()
        .readUntilLine("")
        .send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nPDF!")
        .close();
    peer.start();
    // The fetch runs while the options are being parsed, so "-user:late" comes too late for it and
    // the header below must still encode jo:pw.
    parse({"-extract:" + dir.path().string(), "-user:jo", "-pass:pw", "-referer:http://r.test/",
           "-url:" + base(peer) + "files/report.pdf", "-user:late"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(dir.read("report.pdf"), "PDF!");
    ASSERT_EQ(clients.smtpSender.attachments.count(), 1);
    EXPECT_EQ(clients.smtpSender.attachments.begin()->str(), dir.file("report.pdf"));
    const std::string sent = peer.received();
    EXPECT_NE(sent.find("Referer: http://r.test/\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Authorization: Basic am86cHc=\r\n"), std::string::npos);  // jo:pw
    // The settings keep the address as it was given, while the attachment queue holds the path of
    // the saved file.
    EXPECT_EQ(settings.urlAttachment, base(peer) + "files/report.pdf");
}

TEST_F(UrlOptionTest, AFailedFetchWarnsAndAttachesNothing) {
    ScriptedPeer peer;
    peer.readUntilLine("").send("HTTP/1.0 404 Not Found\r\n\r\nnot here").close();
    peer.readUntilLine("").send("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\ncut").close();
    // Beyond the size limit of "-urlsize:", sent whole but not kept.
    peer.readUntilLine("").send("HTTP/1.0 200 OK\r\n\r\n" + std::string(500, 'x')).close();
    peer.start();
    const std::string missing = base(peer) + "gone.pdf";
    const std::string cut = base(peer) + "cut.pdf|saved.pdf";
    const std::string large = base(peer) + "large.pdf";
    parse({"-urlsize:100", "-extract:" + dir.path().string(), "-url:" + missing, "-url:" + cut,
           "-url:" + large});
    static_cast<void>(peer.join());  // the client may stop reading the large one
    EXPECT_EQ(errors.str(), "WARNING: URL '" + missing +
                                "' does not exist! (404)\n"
                                "WARNING: URL '" +
                                cut + "' does not exist! (200)\n"
                                "WARNING: URL '" + large + "' does not exist! (200)\n");
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(UrlOptionTest, VerboseShowsTheNamesAndTheHeadersWithTheSecretMasked) {
    ScriptedPeer peer;
    peer.readUntilLine("").send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    peer.readUntilLine("").send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").close();
    peer.start();
    settings.verbose = 1;
    settings.meterFile = dir.file("meter");
    settings.user = "jo";
    settings.password = "pw";
    std::ostringstream out;
    const std::string address = base(peer) + "a/b.txt?x=1";
    // The return value 1 goes with a file that was fetched and attached. Calling attach directly
    // lets the test hand in its own stream for the verbose text, apart from the warnings.
    EXPECT_EQ(UrlAttachment::attach(address, dir.path().string(), settings, clients.smtpSender, out,
                                    errors),
              1);
    ASSERT_TRUE(peer.join());
    const std::string shown = out.str();
    EXPECT_NE(
        shown.find("Scheme = 'http', host = '127.0.0.1, port = '" + std::to_string(peer.port()) +
                   "', file = 'b.txt', localname = '" + dir.file("b.txt") + "'\n"),
        std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Authorization: Basic *****\r\n"), std::string::npos) << shown;
    // Base64 can be reversed by anyone, so the encoded pair would give the password away as surely
    // as plain text.
    EXPECT_EQ(shown.find("am86cHc="), std::string::npos);
    EXPECT_NE(shown.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_EQ(dir.read("meter"), "100\n");  // the fetch's progress, done
}

}  // namespace
}  // namespace vandra
