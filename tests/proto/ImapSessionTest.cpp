#include <gtest/gtest.h>

#include <string>

#include "net/Command.h"
#include "proto/ImapSession.h"

namespace vandra {
namespace {

// The one rule by which the reader and the appender read a command's end.
TEST(ImapSessionTest, TheTaggedLineMustCarryTheTagSentAndTheWordOk) {
    struct Case {
        const char* line;
        int result;
        bool otherTag;
    };
    const Case cases[] = {
        {"7 OK done\r\n", 1, false},
        {"7 ok\r\n", 1, false},
        {"7 OK\r\n", 1, false},
        {"7 OK [APPENDUID 1 7] Append completed.\r\n", 1, false},
        {"7 NO [TRYCREATE] no such folder\r\n", -1, false},
        {"7 BAD command unknown\r\n", -1, false},
        // The letters of OK inside a refusal's text are no OK.
        {"7 NO BOOKS is full\r\n", -1, false},
        {"7 OKAY\r\n", -1, false},
        // Two blanks leave no status word where it must stand.
        {"7  OK\r\n", -1, false},
        {"7\tOK\r\n", -1, true},
        {"7\r\n", -1, true},
        // Another tag, also one that begins with this one's digits.
        {"77 OK\r\n", -1, true},
        {"07 OK\r\n", -1, true},
        {"8 OK\r\n", -1, true},
        {"7a OK\r\n", -1, true},
        {"* OK still going\r\n", -1, true},
        {"", -1, true},
    };
    for (const Case& c : cases) {
        bool otherTag = false;
        EXPECT_EQ(ImapSession::checkTagged(c.line, 7, &otherTag), c.result) << c.line;
        EXPECT_EQ(otherTag, c.otherTag) << c.line;
    }
}

TEST(ImapSessionTest, TagsCountOnlyCommandsThatGoOut) {
    ImapSession session;
    Command first = session.command("CAPABILITY");
    EXPECT_EQ(first.wire(), "1 CAPABILITY");
    session.use(first);

    Command refused = session.command("SELECT ");
    ImapSession::addQuoted(refused, "Old\r\n3 DELETE INBOX", "a name or password");
    EXPECT_EQ(refused.unsafeValue(), "a name or password");
    session.use(refused);
    EXPECT_EQ(session.tag(), 1u);

    Command select = session.command("SELECT ");
    ImapSession::addQuoted(select, "Sent \"old\"", "a name or password");
    EXPECT_EQ(select.wire(), "2 SELECT \"Sent \\\"old\\\"\"");
    session.use(select);
    EXPECT_EQ(session.tag(), 2u);

    const Command login = session.loginCommand("alice", "pa\"ss");
    EXPECT_EQ(login.wire(), "3 LOGIN \"alice\" \"pa\\\"ss\"");
    EXPECT_EQ(login.trace(), "3 LOGIN \"alice\" *****");
    session.resetTags();
    EXPECT_EQ(session.command("CAPABILITY").wire(), "1 CAPABILITY");
}

}  // namespace
}  // namespace vandra
