#include <gtest/gtest.h>

#include <string>

#include "proto/UntaggedLine.h"

namespace vandra {
namespace {

// What a line tells the reader, as one comparable text.
std::string summary(const UntaggedLine& u) {
    using Kind = UntaggedLine::Kind;
    std::string s;
    switch (u.kind) {
        case Kind::other:
            s = "other";
            break;
        case Kind::list:
            s = (u.noSelect ? "list! " : "list ") + u.folder;
            break;
        case Kind::capability:
            s = "capability";
            break;
        case Kind::ok:
            s = "ok";
            break;
        case Kind::results:
            s = "results";
            for (const auto n : u.results) s += " " + std::to_string(n);
            break;
        case Kind::exists:
            s = "exists " + std::to_string(u.number);
            break;
        case Kind::recent:
            s = "recent " + std::to_string(u.number);
            break;
        case Kind::expunge:
            s = "expunge " + std::to_string(u.number);
            break;
        case Kind::fetch:
            s = "fetch " + std::to_string(u.number);
            break;
    }
    if (u.capabilities) {
        s += std::string(u.idle ? " idle" : "") + (u.sort ? " sort" : "") +
             (u.move ? " move" : "") + (u.uidPlus ? " uidplus" : "");
    }
    if (u.uidValidity) s += " validity=" + std::to_string(*u.uidValidity);
    if (u.uidNext) s += " next=" + std::to_string(*u.uidNext);
    if (u.unseen) s += " unseen=" + std::to_string(*u.unseen);
    if (u.uid) s += " uid=" + std::to_string(*u.uid);
    if (u.size) s += " size=" + std::to_string(*u.size);
    if (u.deleted) s += *u.deleted ? " deleted" : " kept";
    if (u.messageData) s += " data";
    if (u.alert) s += " alert";
    return s;
}

TEST(UntaggedLineTest, CapturedLinesGiveTheirForms) {
    struct Case {
        const char* line;
        bool cut;
        const char* expected;
    };
    const Case cases[] = {
        // LIST: the Noselect attribute alone, among others, quoted and atom names.
        {"* LIST (\\Noselect) \"/\" \"Archive\"\r\n", false, "list! Archive"},
        {"* LIST () \"/\" \"Sent\"\r\n", false, "list Sent"},
        {"* LIST (\\HasNoChildren) \".\" INBOX\r\n", false, "list INBOX"},
        {"* LIST (\\HasChildren \\Noselect) \"/\" \"Lists\"\r\n", false, "list! Lists"},
        {"* LIST (\\HasNoChildren) NIL \"a \\\"q\\\" \\\\ (b)\"\r\n", false, "list a \"q\" \\ (b)"},
        {"* LIST (\\HasNoChildren) \"/\"\r\n", false, "other"},
        // CAPABILITY, also as a response code of an OK greeting.
        {"* CAPABILITY IMAP4rev1 SORT IDLE\r\n", false, "capability idle sort"},
        {"* CAPABILITY IMAP4rev1 LITERAL+ SORT=DISPLAY\r\n", false, "capability sort"},
        {"* CAPABILITY IMAP4rev1 LITERAL+\r\n", false, "capability"},
        {"* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n", false, "ok idle"},
        {"* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\n", false, "capability move uidplus"},
        {"* CAPABILITY IMAP4rev1 XMOVE MOVEX UIDPLUS2\r\n", false, "capability"},
        {"* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n", false, "ok uidplus"},
        // OK response codes.
        {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", false, "ok validity=3857529045"},
        {"* OK [UIDNEXT 4392] Predicted next UID\r\n", false, "ok next=4392"},
        {"* OK [UNSEEN 12] Message 12 is first unseen\r\n", false, "ok unseen=12"},
        {"* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n", false, "ok"},
        // SORT and SEARCH results; a cut line loses its possibly cut last number.
        {"* SEARCH 4 9 12\r\n", false, "results 4 9 12"},
        {"* SEARCH\r\n", false, "results"},
        {"* SORT 5 3 1\r\n", false, "results 5 3 1"},
        {"* SEARCH 4 9 12", true, "results 4 9"},
        {"* SEARCHES 4\r\n", false, "other"},
        // Numbered forms.
        {"* 5 EXISTS\r\n", false, "exists 5"},
        {"* 2 RECENT\r\n", false, "recent 2"},
        {"* 3 FETCH (UID 17 RFC822.SIZE 2048)\r\n", false, "fetch 3 uid=17 size=2048"},
        {"* 3 FETCH (RFC822.SIZE 2048 UID 17)\r\n", false, "fetch 3 uid=17 size=2048"},
        // FLAGS says whether an earlier run marked the message deleted.
        {"* 3 FETCH (FLAGS (\\Deleted \\Seen))\r\n", false, "fetch 3 deleted"},
        {"* 3 FETCH (UID 17 FLAGS (\\Seen \\deleted))\r\n", false, "fetch 3 uid=17 deleted"},
        {"* 3 FETCH (FLAGS (\\Seen $Deleted \\DeletedX))\r\n", false, "fetch 3 kept"},
        {"* 3 FETCH (X-UID 9 FLAGS ())\r\n", false, "fetch 3 kept"},
        {"* 99999999999 EXISTS\r\n", false, "exists 4294967295"},
        {"* 3 EXPUNGE\r\n", false, "expunge 3"},
        // Message data, in any order, tells a fetch answer from a flag change.
        {"* 3 FETCH (FLAGS (\\Seen) BODY[] {342}\r\n", false, "fetch 3 kept data"},
        {"* 3 FETCH (BODY[HEADER] {42}\r\n", false, "fetch 3 data"},
        {"* 3 FETCH (UID 17 BODYSTRUCTURE (\"TEXT\" \"PLAIN\"))\r\n", false, "fetch 3 uid=17 data"},
        {"* 3 FETCH (XBODY[] NIL)\r\n", false, "fetch 3"},
        // Alerts are for the user, whatever the status.
        {"* OK [ALERT] System going down\r\n", false, "ok alert"},
        {"* NO [ALERT] Quota exceeded\r\n", false, "other alert"},
        {"* OK [ALERTS] no\r\n", false, "ok"},
        {"* BYE Logging out\r\n", false, "other"},
        {"4 OK done\r\n", false, "other"},
        {"", false, "other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summary(UntaggedLine::parse(c.line, c.cut)), c.expected) << c.line;
    }
}

}  // namespace
}  // namespace vandra
