// The terminal's progress line on long fetches and stores against the real
// Dovecot, with the binary on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/ReceiveRun.h"
#include "support/TerminalRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// Three MiB of text lines: over the size that earns a progress line.
std::string bigBody() {
    std::string body;
    const std::string line(99, 'y');
    while (body.size() < 3 * 1024 * 1024) body += line + "\n";
    return body;
}

TEST(TerminalProgressServerTest, LongFetchAndStoreShowTheProgressLine) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("big", bigBody())});
    const std::string host = "-host:" + dovecot->host();
    const std::string login[] = {"-user:" + user.name, "-pass:" + user.password};
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {"POP3 fetch",
         {host, "-port:" + std::to_string(dovecot->pop3Port()), login[0], login[1], "-msg:1"},
         "\rReceiving: "},
        {"IMAP fetch",
         {"-imap", host, "-port:" + std::to_string(dovecot->imapPort()), login[0], login[1],
          "-msg:1"},
         "\rReceiving: "},
        {"IMAP store",
         {"-imap", host, "-port:" + std::to_string(dovecot->imapPort()), login[0], login[1],
          "-from:" + user.address, "-to:" + user.address, "-s:stored", "-file:body.txt",
          "-mbox:INBOX"},
         "\rStoring: "},
    };
    for (const auto& c : cases) {
        TerminalRun run;
        run.dir().write("body.txt", bigBody());
        run.streamsOnTerminal(false, false, true).deadline(std::chrono::seconds(60));
        const TerminalResult r = run.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.terminal << r.err;
        EXPECT_THAT(r.terminal, HasSubstr(c.line)) << c.name;
        EXPECT_THAT(r.terminal, HasSubstr(" MiB of 3.")) << c.name;
        // Erased at the end: the last thing on the terminal is the erase.
        EXPECT_EQ(r.terminal.rfind("\r\x1b[K"), r.terminal.size() - 4) << c.name;
    }
}

}  // namespace
}  // namespace vandra::test
