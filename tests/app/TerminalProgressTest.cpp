// The progress line of a long send, with the binary on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalRun.h"
#include "VandraRun.h"
#include "proto/SmtpScript.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> sendArgs(const ScriptedPeer& peer, std::vector<std::string> more) {
    std::vector<std::string> args{"-to:a@127.0.0.1", "-from:b@127.0.0.1", "-host:127.0.0.1",
                                  "-port:" + std::to_string(peer.port()), "-file:body.txt"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Three MiB of text lines: over the size that earns a progress line.
std::string bigBody() {
    std::string body;
    const std::string line(99, 'x');
    while (body.size() < 3 * 1024 * 1024) body += line + "\n";
    return body;
}

TEST(TerminalProgressTest, LongSendShowsOneProgressLineOnATerminalAndErasesIt) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    TerminalRun run;
    run.dir().write("body.txt", bigBody());
    run.streamsOnTerminal(false, false, true).deadline(std::chrono::seconds(20));
    const TerminalResult r = run.run(sendArgs(peer, {}));
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(r.exitCode, 0) << r.terminal;
    EXPECT_THAT(r.terminal, HasSubstr("\rSending: "));
    EXPECT_THAT(r.terminal, HasSubstr(" MiB of 3."));
    EXPECT_THAT(r.terminal, HasSubstr("%)"));
    // Drawn in place and erased before the run's own lines, which stay on
    // lines of their own.
    EXPECT_THAT(r.terminal, Not(HasSubstr("\n\rSending")));
    const std::size_t lastDraw = r.terminal.rfind("\rSending: ");
    EXPECT_NE(r.terminal.find("\r\x1b[K", lastDraw + 1), std::string::npos);
}

TEST(TerminalProgressTest, NoProgressLineWhenQuietOrNotATerminal) {
    {
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        TerminalRun quiet;
        quiet.dir().write("body.txt", bigBody());
        quiet.streamsOnTerminal(false, false, true).deadline(std::chrono::seconds(20));
        const TerminalResult r = quiet.run(sendArgs(peer, {"-q"}));
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_THAT(r.terminal, Not(HasSubstr("Sending")));
    }
    {
        // Standard output alone on the terminal: standard error is a pipe.
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        TerminalRun piped;
        piped.dir().write("body.txt", bigBody());
        piped.streamsOnTerminal(false, true, false).deadline(std::chrono::seconds(20));
        const TerminalResult r = piped.run(sendArgs(peer, {}));
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_THAT(r.terminal + r.err, Not(HasSubstr("Sending")));
    }
}

}  // namespace
}  // namespace vandra::test
