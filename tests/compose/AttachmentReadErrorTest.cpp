// An attachment that cannot be read to its end, as a user meets it: the run
// under strace, whose fault injection fails one read of the file part-way,
// against a scripted SMTP server that records what arrived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "VandraRun.h"

namespace vandra::test {
namespace {

TEST(AttachmentReadErrorTest, AReadErrorPartWayFailsTheMessageBeforeItsEnd) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    // Base64, quoted-printable, and the look a text gets before its label
    // is chosen ("-qp:0").
    const std::vector<Case> cases = {
        {"data.bin", {}},
        {"notes.txt", {}},
        {"notes.txt", {"-qp:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.options.empty() ? "" : " " + c.options[0]));
        VandraRun run;
        // Many blocks of text lines: the second read of the file fails.
        std::string content;
        while (content.size() < 64 * 1024) content += "line of text " + std::to_string(content.size()) + "\n";
        const std::string file = run.dir().write(c.name, content);

        ScriptedPeer peer;
        peer.send("220 peer ready\r\n")
            .readLine()
            .send("250 peer\r\n")
            .readLine()
            .send("250 sender ok\r\n")
            .readLine()
            .send("250 recipient ok\r\n")
            .expectLine("DATA")
            .send("354 go ahead\r\n")
            .stepTimeout(std::chrono::seconds(20))
            .readToEnd();
        peer.start();

        std::vector<std::string> argv = {"/usr/bin/strace",       "-f", "-qq", "-o", "/dev/null",
                                         "-P",             file, "-e",  "trace=read",
                                         "-e",             "inject=read:error=EIO:when=2",
                                         vandraBinary(),   "-host:127.0.0.1",
                                         "-port:" + std::to_string(peer.port()),
                                         "-from:me@example.org", "-to:you@example.org",
                                         "-s:report",      "-msg:see the file",
                                         "-a:" + file,     "-rm"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const RunResult r = run.runProgram(argv);
        ASSERT_TRUE(peer.join());

        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out.find("Sent "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("could not read the attachment '" + file +
                             "': Input/output error"),
                  std::string::npos)
            << r.err;
        // The server saw the data begin but never its end (nor a QUIT that
        // it would take for more data): it keeps nothing.
        const std::string sent = peer.received();
        ASSERT_NE(sent.find("DATA\r\n"), std::string::npos);
        const std::string data = sent.substr(sent.find("DATA\r\n"));
        EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos);
        EXPECT_EQ(data.find("QUIT"), std::string::npos);
        // "-rm" removes only what was sent.
        EXPECT_TRUE(std::filesystem::exists(file));
    }
}

}  // namespace
}  // namespace vandra::test
