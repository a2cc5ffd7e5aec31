// A walk of header-only fetches takes the headers that follow in one fetch,
// and each message still reads as its own fetch would have read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/ImapReader.h"
#include "proto/ImapScript.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::literal;
using test::ScriptedPeer;
using test::selectFour;

// The Subject is folded onto a second line that holds an encoded word. With decodeWords set, "one"
// reads back as "onefolded", so a result without the suffix means the continuation was lost or
// left undecoded.
std::string header(const std::string& subject) {
    return "Subject: " + subject + "\r\n =?utf-8?Q?folded?=\r\nFrom: ann@example.org\r\n\r\n";
}

// Builds one untagged answer with the header block as a literal. The flags go between the
// parentheses as given, so an empty string yields FLAGS (). No RFC822.SIZE is included, although
// the range command asks for it.
std::string answer(int number, int uid, const std::string& flags, const std::string& subject) {
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
           flags + ") BODY[HEADER] " + literal(header(subject)) + ")\r\n";
}

// What the reader's fields hold after one fetch. The defaulted comparison lets a whole walk be
// checked at once. current follows the way the message was asked for: 11 after fetchByUid(11), but
// 2 after fetchHeader(2), whose uid is 12.
struct Seen {
    int result;
    std::string subject, flags;
    std::uint32_t uid;
    int current;
    bool operator==(const Seen&) const = default;
};

class ImapHeadersAheadTest : public ::testing::Test {
protected:
    // The script must be queued on peer before this runs, since start, login and select already
    // consume its first steps. A failed ASSERT here leaves just this helper, and the test body
    // goes on.
    void open() {
        peer.start();
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        ASSERT_EQ(reader.login("alice", "secret"), 1);
        ASSERT_EQ(reader.selectFolder("INBOX"), 1);
        reader.decodeWords = 1;
        reader.fetchHeadersAhead = 1;
        reader.parseMode = MailboxReader::kParseHeaderOnly;
    }
    // Copies the fields as they stand, so the fetch must be complete by then. Passing the fetch as
    // the argument is enough, because arguments are evaluated before the body runs.
    Seen take(int result) {
        return {result, reader.subjectText().str(), reader.flagsText().str(), reader.currentUid(),
                reader.currentMessage};
    }

    // Declared before reader and so destroyed after it: the peer still exists while the reader is
    // torn down.
    ScriptedPeer peer;
    ImapReader reader;
};

// UID 12 right after 11 makes a walk, so 12:14 goes out as one command. Its answers arrive as 13,
// 12, 14, which requires matching them by UID and not by arrival.
TEST_F(ImapHeadersAheadTest, AWalkFetchesTheRestInOneGoAndReadsEachAsItsOwnFetch) {
    selectFour(peer)
        .expectLine("5 UID FETCH 11 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answer(1, 11, "\\Seen", "one") + "5 OK Fetch completed\r\n")
        .expectLine("6 UID FETCH 12:14 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(3, 13, "", "three") + answer(2, 12, "\\Flagged", "two") +
              answer(4, 14, "\\Seen", "four") + "6 OK Fetch completed\r\n")
        .expectLine("7 LOGOUT")
        .send("* BYE\r\n7 OK Logout completed\r\n");
    open();
    std::vector<Seen> seen;
    for (std::uint32_t uid = 11; uid <= 14; ++uid)
        seen.push_back(take(reader.fetchByUid(uid).status()));
    // Asked again, a header fetched ahead is read again.
    seen.push_back(take(reader.fetchByUid(13).status()));
    // Tag 7 on LOGOUT proves that five reads cost two fetches, tags 5 and 6. Logging out comes
    // before join because it is the script's last awaited command.
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_TRUE(peer.join());
    const std::vector<Seen> expected{
        {1, "onefolded", "\\Seen", 11, 11}, {1, "twofolded", "\\Flagged", 12, 12},
        {1, "threefolded", "", 13, 13},     {1, "fourfolded", "\\Seen", 14, 14},
        {1, "threefolded", "", 13, 13},
    };
    EXPECT_EQ(seen, expected);
}

// Fetch 6 ends in NO without message 3, yet the headers it did deliver are kept. Message 3 then
// costs a fetch of its own, while message 4 is still served from answer 6.
TEST_F(ImapHeadersAheadTest, OneMissingFromTheAnswerIsFetchedOnItsOwn) {
    // By message number too: the walk is the folder's order.
    selectFour(peer)
        .expectLine("5 FETCH 1 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answer(1, 11, "", "one") + "5 OK Fetch completed\r\n")
        .expectLine("6 UID FETCH 12:14 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answer(2, 12, "", "two") + answer(4, 14, "", "four") +
              "6 NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n")
        .expectLine("7 FETCH 3 (UID FLAGS BODY.PEEK[HEADER])")
        .send("7 NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n")
        .expectLine("8 LOGOUT")
        .send("* BYE\r\n8 OK Logout completed\r\n");
    open();
    std::vector<Seen> seen;
    for (int number = 1; number <= 4; ++number) {
        const int result = reader.fetchHeader(number).status();
        seen.push_back(take(result));
        // Checked right after the failing fetch. The tag tells the two NO lines apart: 7 belongs
        // to message 3's own fetch, 6 to the range.
        if (number == 3) {
            EXPECT_STREQ(reader.replyLine.data(),
                         "7 NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n");
        }
    }
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(seen[1], (Seen{1, "twofolded", "", 12, 2}));
    // A failed fetch gives a status below 1, and the walk continues past it.
    EXPECT_LT(seen[2].result, 1);
    EXPECT_EQ(seen[3], (Seen{1, "fourfolded", "", 14, 4}));
}

TEST_F(ImapHeadersAheadTest, WithoutAWalkEveryHeaderIsItsOwnFetch) {
    // A fetch that does not follow the one before it (13 after 11) fetches
    // nothing ahead; nor does a reader that was not asked to.
    selectFour(peer)
        .expectLine("5 UID FETCH 11 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answer(1, 11, "", "one") + "5 OK Fetch completed\r\n")
        .expectLine("6 UID FETCH 13 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answer(3, 13, "", "three") + "6 OK Fetch completed\r\n")
        .expectLine("7 UID FETCH 14 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answer(4, 14, "", "four") + "7 OK Fetch completed\r\n")
        .expectLine("8 LOGOUT")
        .send("* BYE\r\n8 OK Logout completed\r\n");
    open();
    EXPECT_EQ(reader.fetchByUid(11), 1);
    EXPECT_EQ(reader.fetchByUid(13), 1);
    // 14 does follow 13, so with the option still on this would count as a walk. Cleared, the
    // command names the single UID and leaves out RFC822.SIZE.
    reader.fetchHeadersAhead = 0;
    EXPECT_EQ(reader.fetchByUid(14), 1);
    EXPECT_EQ(reader.subjectText(), "fourfolded");
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_TRUE(peer.join());
}

TEST_F(ImapHeadersAheadTest, TheNextStretchIsAskedForWhileOneIsShownAndReadBeforeAnyCommand) {
    // Forty messages, UIDs 101 to 140: one fetch alone, sixteen ahead, and
    // the rest asked for as soon as those sixteen are in.
    constexpr int kCount = 40;
    // The answer to the listing that follows SELECT. It ties message n to UID 100 + n, so 1 is 101
    // and 40 is 140.
    std::string table;
    for (int n = 1; n <= kCount; ++n) {
        table += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(100 + n) +
                 " RFC822.SIZE 100)\r\n";
    }
    // Both ends are message numbers and inclusive: answers(2, 17) gives sixteen messages, UIDs 102
    // to 117.
    const auto answers = [](int from, int to) {
        std::string text;
        for (int n = from; n <= to; ++n) text += answer(n, 100 + n, "", "m" + std::to_string(n));
        return text;
    };
    // The login and select steps are written out here because the folder has forty messages. They
    // use tags 1 to 4, so the first header fetch is again 5.
    peer.send("* OK IMAP4rev1 ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\n1 OK Capability completed\r\n")
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 OK Logged in\r\n")
        .expectLine("3 SELECT \"INBOX\"")
        .send("* 40 EXISTS\r\n3 OK [READ-WRITE] SELECT completed\r\n")
        .expectLine("4 FETCH 1:40 (UID RFC822.SIZE)")
        .send(table + "4 OK Fetch completed\r\n")
        .expectLine("5 UID FETCH 101 (UID FLAGS BODY.PEEK[HEADER])")
        .send(answers(1, 1) + "5 OK Fetch completed\r\n")
        .expectLine("6 UID FETCH 102:117 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answers(2, 17) + "6 OK Fetch completed\r\n")
        .expectLine("7 UID FETCH 118:140 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])")
        .send(answers(18, 40) + "7 OK Fetch completed\r\n")
        // The answer to 7 is read before 8 goes out, and its headers serve.
        .expectLine("8 UID STORE 103 +FLAGS (\\Deleted)")
        .send("8 OK Store completed\r\n")
        .expectLine("9 LOGOUT")
        .send("* BYE\r\n9 OK Logout completed\r\n");
    open();
    // Stops at 103, well inside the first stretch of 102 to 117, so the delete below comes while
    // the second stretch has been requested but none of its headers shown.
    for (std::uint32_t uid = 101; uid <= 103; ++uid) {
        ASSERT_EQ(reader.fetchByUid(uid), 1) << uid;
        EXPECT_EQ(reader.subjectText(), "m" + std::to_string(uid - 100) + "folded");
    }
    EXPECT_EQ(reader.deleteByUid(103), 1);
    // 104 to 117 come from answer 6 and 118 to 140 from answer 7. The next command the script
    // accepts is LOGOUT, so a header dropped by the STORE and fetched again would break the
    // script.
    for (std::uint32_t uid = 104; uid <= 140; ++uid) {
        ASSERT_EQ(reader.fetchByUid(uid), 1) << uid;
        EXPECT_EQ(reader.subjectText(), "m" + std::to_string(uid - 100) + "folded");
        EXPECT_EQ(reader.currentUid(), uid);
    }
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_TRUE(peer.join());
}

}  // namespace
}  // namespace vandra
