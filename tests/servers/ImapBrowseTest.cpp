// Browsing many messages on a real IMAP server: a listing, a sort and a
// search show every message's lines in order, as one fetch per message
// always showed them, while the headers come from the server in ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "servers/ReceiveRun.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

std::vector<std::string> imap(const DovecotServer& server, const MailUser& user,
                              const std::vector<std::string>& more) {
    std::vector<std::string> args{"-imap", "-host:" + server.host(),
                                  "-port:" + std::to_string(server.imapPort()),
                                  "-user:" + user.name, "-pass:" + user.password};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string subject(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "m%02d", i);
    return text;
}

// What "-br" shows of the listed messages, after its first line.
std::string listing(const std::vector<int>& shown) {
    std::string out;
    int position = 0;
    for (const int i : shown) {
        out += std::to_string(++position) + ". " + subject(i) +
               "\nDate: Wed, 03 Jan 2024 10:00:00 +0000\nFrom: carol@other.test\n"
               "To: someone@example.test\n\n";
    }
    return out;
}

TEST(ImapBrowseTest, ManyMessagesAreShownInOrderFromRangesOfHeaders) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    constexpr int kMessages = 60;
    std::vector<std::string> messages;
    std::vector<int> all, reversed, tens;
    for (int i = 0; i < kMessages; ++i) {
        messages.push_back(message(subject(i), "body " + std::to_string(i) + "\n"));
        all.push_back(i);
        reversed.insert(reversed.begin(), i);
        if (i >= 10 && i < 20) tens.push_back(i);
    }
    deliverAll(*dovecot, user, messages);
    TempDir cwd;

    struct Case {
        std::vector<std::string> options;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {{"-br"}, all},
        {{"-sort:REVERSE SUBJECT", "-br"}, reversed},
        {{"-search:SUBJECT m1", "-br"}, tens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        const Outcome r = vandra(cwd, imap(*dovecot, user, c.options));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string first = "There are " + std::to_string(c.shown.size()) +
                                  " messages waiting (";
        ASSERT_EQ(r.out.rfind(first, 0), 0u) << r.out.substr(0, 200);
        const std::size_t rest = r.out.find('\n');
        ASSERT_NE(rest, std::string::npos);
        EXPECT_EQ(r.out.substr(rest + 1), listing(c.shown));
    }

    // The headers of the listing came in a few fetches, not one a message.
    const Outcome traced = vandra(cwd, imap(*dovecot, user, {"-br", "-v"}));
    ASSERT_EQ(traced.code, 0) << traced.err;
    EXPECT_LE(countOf(traced.out, " UID FETCH "), 4u) << traced.out.substr(0, 2000);
    EXPECT_GE(countOf(traced.out, "BODY.PEEK[HEADER]"), 1u);
}

}  // namespace
}  // namespace vandra::test
