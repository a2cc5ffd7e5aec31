// The receive driver on a message file ("-mail"): the file reader and the
// parser under the driver, as the extraction benchmark runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/Clients.h"
#include "app/OptionParser.h"
#include "settings/Settings.h"
#include "receive/ReceiveDriver.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::TempDir;

std::string fixturePath(const std::string& name) {
    return test::sourceDir() + "/tests/fixtures/receive/" + name;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ReceiveFileTest, ExtractsTheAttachmentsOfAMessageFile) {
    TempDir dir;
    Settings settings;
    Clients clients("");
    OptionParser parser(settings, clients);
    for (const std::string& option : {std::string("-mail"), "-extract:" + dir.path().string()}) {
        parser.apply(option);
    }
    settings.pop3Host = fixturePath("attachments.eml");  // "-host:" names the file
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    ReceiveDriver driver(settings, clients, out, err, in);

    EXPECT_EQ(driver.run(), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(dir.read("figures.bin"), contentOf(fixturePath("attachment.bin")));
    EXPECT_EQ(out.str().rfind("There are 1 messages waiting (0 bytes)\n1. Figures for March\n", 0),
              0u)
        << out.str();
    // Read from a file, a leading dot is the text's own.
    EXPECT_NE(out.str().find("\n.the figures are attached.\n"), std::string::npos);
}

TEST(ReceiveFileTest, FileSizeLimitIsAFailedWriteNotTheEndOfTheRun) {
    test::VandraRun run;
    std::string message =
        "From: a@example.org\nSubject: big\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nhello\n"
        "--b\nContent-Type: application/octet-stream; name=big.bin\n\n";
    for (int i = 0; i < 100; ++i) message += std::string(99, 'x') + "\n";
    run.dir().write("big.eml", message + "--b--\n");
    std::filesystem::create_directory(run.dir().file("out"));
    // The limit is far below the attachment, far above what is printed.
    const test::RunResult r =
        run.runProgram({"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", test::vandraBinary(),
                        "-mail", "-host:big.eml", "-extract:out", "-q"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Could not write attachment file: 'out/big.bin': File too large"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(run.dir().file("out/big.bin")));
}

// A body far beyond what one part may hold in memory: lines of 100 bytes.
std::string largeBody() {
    std::string body;
    for (int i = 0; body.size() < (1u << 20); ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        body += line + std::string(99 - line.size(), 'x') + "\n";
    }
    return body;
}

TEST(ReceiveFileTest, ALargeBodyReachesCommandAndFileWhole) {
    test::VandraRun run;
    const std::string body = largeBody();
    run.dir().write("big.eml", "From: a@example.org\nSubject: big\n\n" + body);
    const test::RunResult piped = run.run({"-mail", "-host:big.eml", "-exec:cat > piped", "-q"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(run.dir().read("piped") == body);
    const test::RunResult appended = run.run({"-mail", "-host:big.eml", "-file:kept", "-q"});
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_TRUE(run.dir().read("kept").find(body) != std::string::npos);
}

TEST(ReceiveFileTest, AMessageThatCannotBeKeptFailsTheRun) {
    test::VandraRun run;
    run.dir().write("big.eml", "From: a@example.org\nSubject: big\n\n" + largeBody());
    run.env("TMPDIR", run.dir().file("missing"));
    const test::RunResult r = run.run({"-mail", "-host:big.eml"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Could not keep message #1: could not keep the message in '" +
                         run.dir().file("missing") + "': No such file or directory\n");
    // Nothing of it is shown as if it were the message.
    EXPECT_EQ(r.out.find("line 0 "), std::string::npos);
}

}  // namespace
}  // namespace vandra
