// The progress line of a long send, with the binary on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// A send of bigBody() to a scripted server, with standard input, output and
// error on the terminal as the flags say.
TerminalResult sendBigBody(bool inputOnTerminal, bool outputOnTerminal, bool errorOnTerminal,
                           std::vector<std::string> more) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    TerminalRun run;
    run.dir().write("body.txt", bigBody());
    run.streamsOnTerminal(inputOnTerminal, outputOnTerminal, errorOnTerminal)
        .deadline(std::chrono::seconds(20));
    TerminalResult result = run.run(sendArgs(peer, std::move(more)));
    EXPECT_TRUE(peer.join());
    return result;
}

TEST(TerminalProgressTest, LongSendShowsOneProgressLineOnATerminalAndErasesIt) {
    const TerminalResult r = sendBigBody(false, false, true, {});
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

TEST(TerminalProgressTest, NoProgressLineWhenQuietTracedOrNotATerminal) {
    // "-q" asks for silence; a trace ("-v") would be torn by a line drawn in place.
    for (const char* option : {"-q", "-v"}) {
        const TerminalResult r = sendBigBody(false, false, true, {option});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_THAT(r.terminal, Not(HasSubstr("Sending"))) << option;
    }
    {
        // Standard output alone on the terminal: standard error is a pipe.
        const TerminalResult r = sendBigBody(false, true, false, {});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_THAT(r.terminal + r.err, Not(HasSubstr("Sending")));
    }
}

TEST(TerminalProgressTest, LongUrlFetchShowsTheReceivingLine) {
    // The document stalls past the client's one-second progress tick halfway.
    const std::string half(1536 * 1024, 'z');
    ScriptedPeer web;
    web.readUntilLine("")
        .send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(2 * half.size()) +
              "\r\n\r\n" + half)
        .sleep(std::chrono::milliseconds(1500))
        .send(half)
        .close();
    web.start();
    TerminalRun run;
    run.streamsOnTerminal(false, false, true).deadline(std::chrono::seconds(20));
    const TerminalResult r = run.run(
        {"-url:http://127.0.0.1:" + std::to_string(web.port()) + "/big.bin", "-noop"});
    EXPECT_TRUE(web.join());
    EXPECT_EQ(r.exitCode, 0) << r.terminal;
    EXPECT_THAT(r.terminal, HasSubstr("\rReceiving: "));
    EXPECT_THAT(r.terminal, HasSubstr(" MiB of 3.0 MiB ("));
    EXPECT_EQ(r.terminal.rfind("\r\x1b[K"), r.terminal.size() - 4);
    EXPECT_EQ(run.dir().read("big.bin").size(), 2 * half.size());
}

}  // namespace
}  // namespace vandra::test
