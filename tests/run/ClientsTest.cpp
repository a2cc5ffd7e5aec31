// Which client a cycle uses, whatever the order of the mode options, and
// that a run which reads mail answers in the protocol of its mail server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/Clients.h"

namespace vandra {
namespace {

TEST(ClientsTest, EachModeSendsWithTheClientOfItsProtocol) {
    enum Mode { news, imap, plain };
    const struct {
        std::vector<Mode> modes;
        const char* from;
        const char* user;
        const char* expected;
    } cases[] = {
        {{news, imap}, "me@x.example", "", "nntp"},
        {{imap, news}, "me@x.example", "", "nntp"},
        {{imap}, "me@x.example", "", "imap"},
        {{imap, plain}, "me@x.example", "", "smtp"},
        // Reading: the list server's answers and relayed copies.
        {{imap}, "", "list", "smtp"},
        {{news, imap}, "", "list", "nntp"},
        {{}, "", "list", "smtp"},
    };
    for (const auto& c : cases) {
        Settings settings;
        Clients clients("");
        clients.startCycle();
        for (const Mode mode : c.modes) {
            // As a source switches: the clients move, the settings say the mode.
            if (mode == news) {
                clients.useNews();
                settings.useNewsMode();
            }
            if (mode == imap) {
                clients.useImap(settings);
                settings.useImapMode();
            }
            if (mode == plain) {
                clients.usePop3AndSmtp();
                settings.usePop3AndSmtpMode();
            }
        }
        settings.from = c.from;
        settings.user = c.user;
        clients.settleSender(settings);
        const MessageSender* sender = clients.currentSender;
        const std::string name = sender == &clients.nntpSender   ? "nntp"
                                 : sender == &clients.imapAppender ? "imap"
                                 : sender == &clients.smtpSender   ? "smtp"
                                                                   : "?";
        EXPECT_EQ(name, c.expected) << c.modes.size() << " modes, from '" << c.from << "'";
    }
}

}  // namespace
}  // namespace vandra
