// The password prompt and the message-text hint, with the binary on a
// pseudo-terminal as a person would run it, and without one as cron would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "TerminalRun.h"
#include "VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kMissingPassword =
    "Missing password (give it with \"-pass:\", in ~/.netrc, or type it at a terminal)\n";

std::vector<std::string> popArgs(const ScriptedPeer& peer) {
    return {"-user:bob", "-host:127.0.0.1", "-port:" + std::to_string(peer.port()), "-msg:1"};
}

TEST(TerminalPromptTest, PasswordIsAskedOnTheTerminalNotOnRedirectedStreams) {
    // Standard output goes to a file and a body is piped in: neither may meet the prompt.
    ScriptedPeer peer;
    peer.send("+OK ready\r\n")
        .expectLine("USER bob")
        .send("+OK\r\n")
        .expectLine("PASS typed secret")
        .send("-ERR [AUTH] no\r\n")
        .close();
    peer.start();
    TerminalRun run;
    run.env("HOME", run.dir().path()).streamsOnTerminal(false, false, false).input("piped body\n");
    run.answer("Password: ", "typed secret\n");
    const TerminalResult r = run.run(popArgs(peer));
    EXPECT_TRUE(peer.join());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.terminal, HasSubstr("Password: "));
    EXPECT_THAT(r.terminal, Not(HasSubstr("typed")));  // no echo
    EXPECT_THAT(r.err, HasSubstr("Could not log in as 'bob'"));
    EXPECT_TRUE(r.echoOn);
}

TEST(TerminalPromptTest, EchoComesBackWhenTheRunIsStoppedAtThePrompt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TerminalRun run;
        run.env("HOME", run.dir().path()).streamsOnTerminal(true, true, true);
        run.signalAt("Password: ", signal).deadline(std::chrono::seconds(10));
        const TerminalResult r = run.run({"-user:bob", "-host:127.0.0.1", "-port:1"});
        EXPECT_FALSE(r.timedOut) << signal;
        EXPECT_NE(r.exitCode, 0) << signal;
        EXPECT_TRUE(r.echoOn) << signal;
    }
}

TEST(TerminalPromptTest, WithoutATerminalTheRunSaysHowToGiveAPassword) {
    // A new session has no controlling terminal, as under cron. The piped
    // text is never taken for the password: nothing reaches the server.
    ScriptedPeer peer;
    TerminalRun run;
    run.env("HOME", run.dir().path()).withoutTerminal().input("piped body\n");
    run.deadline(std::chrono::seconds(10));
    const TerminalResult r = run.run(popArgs(peer));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kMissingPassword);
}

TEST(TerminalPromptTest, MessageTextHintOnlyWhenStandardInputIsATerminal) {
    // The send fails at a closed loopback port; the hint is what is looked at.
    const std::vector<std::string> args{"-to:a@127.0.0.1", "-from:b@127.0.0.1", "-host:127.0.0.1",
                                        "-port:1"};
    VandraRun piped;
    piped.input("body from a pipe\n");
    const RunResult fromPipe = piped.run(args);
    EXPECT_THAT(fromPipe.err, Not(HasSubstr("Enter message text")));
    EXPECT_THAT(fromPipe.err, HasSubstr("Could not connect"));

    // Standard input is the terminal: the hint shows on standard error, the
    // typed text (ended by the end-of-file key) is the body.
    TerminalRun atTerminal;
    atTerminal.streamsOnTerminal(true, false, true).answer("Enter message text...", "hi\n\x04");
    atTerminal.deadline(std::chrono::seconds(10));
    const TerminalResult r = atTerminal.run(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_THAT(r.terminal, HasSubstr("Enter message text..."));
    EXPECT_THAT(r.terminal, HasSubstr("Could not connect"));
}

}  // namespace
}  // namespace vandra::test
