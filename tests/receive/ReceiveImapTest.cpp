// The receive driver with the IMAP reader against a scripted server: the
// exact commands of folder work, sorting, searching, idling, structure and
// section fetches and deletion by UID, and the reports of what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ReceiveRun.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::Outcome;
using test::runReceive;
using test::ScriptedPeer;
using namespace std::chrono_literals;

// Builds an IMAP literal: the byte count in braces, a line break, then the raw bytes. "abc"
// becomes "{3}\r\nabc". The count includes the CRLFs inside the text, so the reader knows where
// the item ends without looking for a closing quote.
std::string literal(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// A whole message with CRLF line ends. It has no Date field, which is why the expected outputs
// show "Date: [unknown]".
std::string message(const std::string& subject) {
    return "From: carol@example.test\r\nTo: alice@example.test\r\nSubject: " + subject +
           "\r\n\r\nbody of " + subject + "\r\n";
}

// A header block alone, ended by its empty line. Unlike message() it has no To field, so outputs
// built from it show "To: [unknown]".
std::string header(const std::string& subject) {
    return "From: carol@example.test\r\nSubject: " + subject + "\r\n\r\n";
}

// The server's side of one session; tags count as the reader counts them.
class Session {
public:
    // Scripts the greeting and the two commands that open a session. They use up tags 1 and 2, so
    // the first command a test adds is expected with tag 3. The peer is held by reference and must
    // outlive the session.
    explicit Session(ScriptedPeer& peer, const std::string& capabilities = "IMAP4rev1 SORT IDLE")
        : peer_(peer) {
        peer_.send("* OK IMAP4rev1 ready\r\n");
        exchange("CAPABILITY", "* CAPABILITY " + capabilities + "\r\n");
        exchange("LOGIN \"alice\" \"secret\"");
    }

    // Expects "<tag> <command>"; answers the untagged lines, then the tagged status.
    Session& exchange(const std::string& command, const std::string& untagged = "",
                      const std::string& status = "OK done") {
        // The tag is drawn once and used for both the expected command and the status that answers
        // it. A second nextTag() here would put the counter out of step with the reader.
        const std::string tag = nextTag();
        peer_.expectLine(tag + " " + command).send(untagged + tag + " " + status + "\r\n");
        return *this;
    }

    // SELECT of a folder whose messages have these UIDs (and sizes, 100 bytes
    // each unless given).
    // A walk that passes over messages flagged \Deleted asks for the flags
    // too; deleted lists the UIDs that carry that flag.
    Session& select(const std::vector<int>& uids, const std::string& folder = "INBOX",
                    const std::vector<int>& sizes = {}, bool flags = true,
                    const std::vector<int>& deleted = {}) {
        // The command goes out with a quoted folder name, and the answer gives the message count
        // that the following FETCH range is built from.
        exchange("SELECT \"" + folder + "\"",
                 "* " + std::to_string(uids.size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n");
        // With an empty folder there is no range to ask for, so no FETCH is expected after the
        // SELECT. The idle tests start from this state.
        if (uids.empty()) return *this;
        std::string lines;
        for (std::size_t i = 0; i < uids.size(); ++i) {
            // Sizes may be shorter than uids; the messages beyond its end get 100 bytes.
            const int size = i < sizes.size() ? sizes[i] : 100;
            const bool gone = std::find(deleted.begin(), deleted.end(), uids[i]) != deleted.end();
            // The sequence number is the place in the list, counted from 1, and is independent of
            // the UID. select({21, 22}) answers "* 1 FETCH (UID 21 RFC822.SIZE 100 FLAGS (\Seen))"
            // and the same for 2 and UID 22. When flags is false the FLAGS item is left out, and
            // the deleted list then has no effect.
            lines += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(uids[i]) +
                     " RFC822.SIZE " + std::to_string(size) +
                     (flags ? gone ? " FLAGS (\\Seen \\Deleted)" : " FLAGS (\\Seen)" : "") +
                     ")\r\n";
        }
        // The item list must match the command exactly, so a test has to know whether its options
        // make the reader ask for flags.
        return exchange("FETCH 1:" + std::to_string(uids.size()) +
                            (flags ? " (UID RFC822.SIZE FLAGS)" : " (UID RFC822.SIZE)"),
                        lines);
    }

    // "UID FETCH uid (UID FLAGS <item>)" answered with text as the item's literal.
    Session& fetch(int position, int uid, const std::string& item, const std::string& text) {
        // A server answers a BODY.PEEK request under the name BODY. The first 4 characters are
        // kept and the 9 of "BODY.PEEK" are skipped: "BODY.PEEK[HEADER]" is answered as
        // "BODY[HEADER]", while "BODY[2]" stays as it is.
        const std::string answered =
            item.rfind("BODY.PEEK", 0) == 0 ? item.substr(0, 4) + item.substr(9) : item;
        return exchange("UID FETCH " + std::to_string(uid) + " (UID FLAGS " + item + ")",
                        "* " + std::to_string(position) + " FETCH (UID " + std::to_string(uid) +
                            " FLAGS (\\Seen) " + answered + " " + literal(text) + ")\r\n");
    }

    // One fetch of the header blocks of a walk: each (position, UID, text).
    struct Ahead {
        int position;
        int uid;
        std::string text;
    };
    // The set is matched as text, such as "11:12" or a lone "12", and is not checked against the
    // UIDs in blocks; the caller keeps the two in agreement. Each block also carries a fixed size
    // of 100 bytes, whatever size select() gave.
    Session& fetchAhead(const std::string& set, const std::vector<Ahead>& blocks) {
        std::string untagged;
        for (const Ahead& b : blocks) {
            untagged += "* " + std::to_string(b.position) + " FETCH (UID " +
                        std::to_string(b.uid) + " FLAGS (\\Seen) RFC822.SIZE 100 BODY[HEADER] " +
                        literal(b.text) + ")\r\n";
        }
        return exchange("UID FETCH " + set + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])",
                        untagged);
    }

    // Belongs at the end of a script: after the LOGOUT answer the peer only reads until the
    // connection closes.
    void logOut() {
        exchange("LOGOUT", "* BYE Logging out\r\n");
        peer_.readToEnd();
    }

    // Advances the counter with each call. Tests call it directly for IDLE, whose continuation and
    // "DONE" lines come between the command and its tagged status and so do not fit exchange().
    std::string nextTag() { return std::to_string(++tag_); }
    ScriptedPeer& peer() { return peer_; }

private:
    ScriptedPeer& peer_;
    int tag_ = 0;
};

// Runs the driver against the peer's port on the loopback address. The account options go in front
// of the test's own and match the LOGIN that the Session constructor expects.
Outcome runAgainst(const ScriptedPeer& peer, std::vector<std::string> options) {
    options.insert(options.begin(), {"-user:alice", "-pass:secret", "-imap"});
    return runReceive(options, [&peer](Settings& settings, Clients& clients) {
        settings.imapHost = "127.0.0.1";
        settings.imapPort = std::to_string(peer.port());
        clients.imapReader.replyWaits = 5;
    });
}

// Both directions of the flag follow the same walk: fetch a message, store the flag by its UID, go
// on to the next, and send CLOSE once at the end for "-purge".
TEST(ReceiveImapTest, FetchesAndMarksByUidThenPurges) {
    struct Case {
        const char* option;
        const char* store;
        const char* report;
    };
    for (const Case& c : {Case{"-rm", "+FLAGS", "Deleted message #"},
                          Case{"-unrm", "-FLAGS", "Undeleted message #"}}) {
        SCOPED_TRACE(c.option);
        ScriptedPeer peer;
        Session s(peer);
        // Only "-rm" asks for the flags in the listing, since it passes over messages already
        // flagged \Deleted. "-unrm" must not skip them, so its listing has no FLAGS item.
        s.select({11, 12}, "INBOX", {}, std::string(c.option) == "-rm")
            .fetch(1, 11, "BODY[]", message("first"))
            .exchange("UID STORE 11 " + std::string(c.store) + " (\\Deleted)")
            .fetch(2, 12, "BODY[]", message("second"))
            .exchange("UID STORE 12 " + std::string(c.store) + " (\\Deleted)")
            .exchange("CLOSE");
        s.logOut();
        peer.start();

        const Outcome r = runAgainst(peer, {c.option, "-purge"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  "1. first\nDate: [unknown]\nFrom: carol@example.test\n"
                  "To: alice@example.test\n\nbody of first\n\n\n\n" +
                      std::string(c.report) +
                      "1\n"
                      "2. second\nDate: [unknown]\nFrom: carol@example.test\n"
                      "To: alice@example.test\n\nbody of second\n\n\n\n" +
                      c.report + "2\n");
    }
}

// The script fixes the order of the work: create, delete and list come before the SELECT, then
// move, then copy. The options happen to be given in that order too.
TEST(ReceiveImapTest, FolderOperationsRunInTheirOrderAndListTheNames) {
    ScriptedPeer peer;
    Session s(peer);
    // The default capabilities offer neither MOVE nor UIDPLUS, so "-move:" becomes a COPY and a
    // \Deleted flag without an expunge. Message 2 therefore keeps its number, and the later COPY
    // and header fetch can still reach it.
    s.exchange("CREATE \"Projects\"")
        .exchange("DELETE \"Old\"")
        .exchange("LIST \"\" \"*\"",
                  "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                  "* LIST (\\Noselect) \"/\" Shared\r\n"
                  "* LIST () \"/\" \"Work\"\r\n")
        .select({21, 22}, "Work")
        .exchange("COPY 2 \"Archive\"")
        .exchange("STORE 2 +FLAGS (\\Deleted)")
        .exchange("COPY 2 \"Backup\"")
        // "-move:" and the others browse quietly: the header of the "-msg:" message.
        .fetch(2, 22, "BODY.PEEK[HEADER]", header("moved"));
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-create:Projects", "-delete:Old", "-list:*", "-mbox:Work",
                                        "-move:Archive", "-copy:Backup", "-msg:2"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // "Shared" is missing because the server marked it \Noselect. Names come out without quotes,
    // whether the server quoted them or not.
    EXPECT_EQ(r.out, "INBOX\nWork\n");
}

// Every case ends with exit code 1 and an orderly LOGOUT, so a failed step must leave the session
// usable. Some reports repeat the server's tagged line, while the fetch and delete reports give
// only the driver's own text.
TEST(ReceiveImapTest, FailedStepsAreReportedWithTheServersLine) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        // Adds the steps between the login and the LOGOUT to the session it is given.
        std::function<void(Session&)> script;
        std::string err;
    };
    // The tags in the expected errors follow from the commands before them. A failing CREATE comes
    // right after CAPABILITY and LOGIN and has tag 3; a failing COPY also follows the SELECT and
    // its FETCH and has tag 5.
    const Case cases[] = {
        {"create",
         {"-create:Projects"},
         [](Session& s) {
             s.exchange("CREATE \"Projects\"", "", "NO [ALREADYEXISTS] Mailbox already exists");
         },
         "Could not create folder 'Projects', error= -1\n"
         "3 NO [ALREADYEXISTS] Mailbox already exists\n"},
        {"folder name with a line break is never sent",
         {"-delete:Old\r\n4 DELETE INBOX"},
         [](Session&) {},
         "Could not delete folder 'Old??4 DELETE INBOX', error= -1\n"
         "Refused: a name or password holds a line break or NUL\n"},
        {"select",
         {"-mbox:Nowhere"},
         [](Session& s) {
             s.exchange("SELECT \"Nowhere\"", "", "NO Mailbox doesn't exist: Nowhere");
         },
         "Could not select folder 'Nowhere', error= -1\n3 NO Mailbox doesn't exist: Nowhere\n"},
        {"copy",
         {"-copy:Gone", "-msg:1"},
         [](Session& s) {
             s.select({11}).exchange("COPY 1 \"Gone\"", "", "NO [TRYCREATE] Mailbox doesn't exist");
         },
         "Could not copy message #1 to 'Gone', error= -1\n5 NO [TRYCREATE] Mailbox doesn't "
         "exist\n"},
        {"sort",
         {"-sort:COLOUR"},
         [](Session& s) {
             s.select({11}).exchange("UID SORT (COLOUR) US-ASCII ALL", "", "BAD Unknown criterion");
         },
         "Could not sort messages, error= -1\n5 BAD Unknown criterion\n"},
        {"fetch",
         {},
         [](Session& s) {
             // Two messages are listed, but after the refused fetch of UID 11 the next command is
             // LOGOUT: UID 12 is not asked for. The report "(1/11)" gives the position and the
             // UID.
             s.select({11, 12}).exchange("UID FETCH 11 (UID FLAGS BODY[])", "", "NO Expunged");
         },
         "Could not retrieve message (1/11), error= -1\n"},
        {"delete",
         {"-rm"},
         [](Session& s) {
             s.select({11})
                 .fetch(1, 11, "BODY[]", message("one"))
                 .exchange("UID STORE 11 +FLAGS (\\Deleted)", "", "NO Read-only");
         },
         "Could not delete message, error= -1\n"},
        {"no idle",
         {"-idle"},
         [](Session& s) { s.select({}); },
         "Could not wait for new mail: the server offers no IDLE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer;
        // IDLE is left out of the capabilities for the sake of the "no idle" case, which must fail
        // without sending the command. The other cases do not depend on it.
        Session s(peer, "IMAP4rev1 SORT");
        c.script(s);
        s.logOut();
        peer.start();
        const Outcome r = runAgainst(peer, c.options);
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// With both options given, the "-search:" text takes the place of ALL in the UID SORT command, so
// one command does both. The walk then follows the order of the answer: 13, 11, 12.
TEST(ReceiveImapTest, SortedMessagesAreFilteredAndShownByTheirUids) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({11, 12, 13}, "INBOX", {}, false)
        .exchange("UID SORT (SUBJECT) US-ASCII FROM carol", "* SORT 13 11 12\r\n")
        // The filter looks at the listed message, not at message number i.
        .fetch(1, 13, "BODY.PEEK[HEADER]", header("apple"))
        .fetch(1, 13, "BODY.PEEK[HEADER]", header("apple"))
        // From the second message of the walk on, the headers come in one go.
        .fetchAhead("11:12", {{2, 11, header("banana")}, {3, 12, header("cherry")}});
    // The two ahead blocks arrive in the order of the walk here, at folder positions 2 and 3,
    // which differ from their UIDs.
    s.logOut();
    peer.start();

    const Outcome r =
        runAgainst(peer, {"-sort:SUBJECT", "-search:FROM carol", "-nopat:banana", "-br"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // The numbers are places in the walk, and a filtered message keeps its place: banana was
    // second, so cherry is still shown as 3. The filter also leaves the count of waiting messages
    // at 3.
    EXPECT_EQ(r.out,
              "There are 3 messages waiting (300 bytes)\n"
              "1. apple\nDate: [unknown]\nFrom: carol@example.test\nTo: [unknown]\n\n"
              "3. cherry\nDate: [unknown]\nFrom: carol@example.test\nTo: [unknown]\n\n");
}

// With "-br" and "-rm" together no header is fetched and none is shown. The deletion goes straight
// over the UIDs the search returned, and 11 and 13 stay untouched.
TEST(ReceiveImapTest, DeletionAfterBrowsingTakesTheSearchResults) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({11, 12, 13, 14}, "INBOX", {}, false)
        .exchange("UID SEARCH SUBJECT old", "* SEARCH 12 14\r\n")
        .exchange("UID STORE 12 +FLAGS (\\Deleted)")
        .exchange("UID STORE 14 +FLAGS (\\Deleted)")
        .exchange("CLOSE");
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-search:SUBJECT old", "-br", "-rm", "-purge"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // The numbers in these lines are UIDs, written with a space after "#". The deletions made
    // during a walk print "#1" with the message number instead.
    EXPECT_EQ(r.out, "Deleted message # 12\nDeleted message # 14\n");
}

TEST(ReceiveImapTest, BodyStructureListsThePartsInsteadOfFetching) {
    ScriptedPeer peer;
    Session s(peer);
    // Without a sort or search the structure is asked for by message number. The sorted case in
    // the next test has to use UID FETCH instead.
    s.select({11}).exchange(
        "FETCH 1 (UID FLAGS BODYSTRUCTURE)",
        "* 1 FETCH (UID 11 FLAGS (\\Seen) BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
        "\"us-ascii\") NIL NIL \"7bit\" 42 2 NIL NIL NIL NIL)(\"application\" \"octet-stream\" "
        "(\"name\" \"figures.bin\") NIL NIL \"base64\" 1160 NIL (\"attachment\" (\"filename\" "
        "\"figures.bin\")) NIL NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL NIL))\r\n");
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-bs", "-q"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // Nothing was fetched: the quiet showing adds only its line ends.
    EXPECT_EQ(r.out,
              "part:TEXT, MIME=MULTIPART/MIXED, size=0\n"
              "part:1, MIME=text/plain, size=42\n"
              "part:2, MIME=application/octet-stream, size=1160\n\n\n");
}

TEST(ReceiveImapTest, SortedAndSearchedMessagesAreDescribedAndSizedByTheirUids) {
    // The i-th listed message is not message number i: its structure and its
    // size are those of the message with the listed UID.
    const auto structure = [](const std::string& subtype, int size) {
        // The two closing brackets end the structure and the FETCH answer that the caller opened
        // with "* 3 FETCH (UID 13".
        return " BODYSTRUCTURE (\"text\" \"" + subtype + "\" NIL NIL NIL \"7bit\" " +
               std::to_string(size) + " 1))\r\n";
    };
    {
        ScriptedPeer peer;
        Session s(peer);
        // The sort answer leaves out UID 12, so only 13 and 11 may be described, in that order.
        // Each structure has its own subtype and size, so a mix-up of positions and UIDs would
        // show in the output.
        s.select({11, 12, 13})
            .exchange("UID SORT (REVERSE ARRIVAL) US-ASCII ALL", "* SORT 13 11\r\n")
            .exchange("UID FETCH 13 (BODYSTRUCTURE)", "* 3 FETCH (UID 13" + structure("html", 30))
            .exchange("UID FETCH 11 (BODYSTRUCTURE)", "* 1 FETCH (UID 11" + structure("plain", 10));
        s.logOut();
        peer.start();

        const Outcome r = runAgainst(peer, {"-sort:REVERSE ARRIVAL", "-bs", "-q"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  "part:TEXT, MIME=text/html, size=30\n\n\n"
                  "part:TEXT, MIME=text/plain, size=10\n\n\n");
    }
    {
        ScriptedPeer peer;
        Session s(peer);
        // Three different sizes make a wrong lookup visible: the first listed message is UID 13
        // and must show 300 bytes, not the 100 of message number 1.
        s.select({11, 12, 13}, "INBOX", {100, 200, 300}, false)
            .exchange("UID SEARCH SUBJECT report", "* SEARCH 13 12\r\n")
            .fetch(3, 13, "BODY.PEEK[HEADER]", header("third"))
            .fetchAhead("12", {{2, 12, header("second")}});
        s.logOut();
        peer.start();

        const Outcome r = runAgainst(peer, {"-search:SUBJECT report", "-size", "-br"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // The total of 600 bytes is that of the whole folder (100 + 200 + 300), although the count
        // beside it covers only the two messages found.
        EXPECT_EQ(r.out,
                  "There are 2 messages waiting (600 bytes)\n"
                  "1. third\nDate: [unknown]\nFrom: carol@example.test\nTo: [unknown]\n"
                  "Size: 300 bytes\n\n"
                  "2. second\nDate: [unknown]\nFrom: carol@example.test\nTo: [unknown]\n"
                  "Size: 200 bytes\n\n");
    }
}

TEST(ReceiveImapTest, PartIsFetchedAloneAndDecoded) {
    // The length is given because the text starts with a NUL byte, at which a plain literal would
    // end. The 13 bytes are four binary ones, CR, LF, a space and "binary".
    const std::string bytes("\x00\x01\xfe\xff\r\n binary", 13);
    struct Case {
        const char* encoding;
        std::string section;
        std::string decoded;
    };
    // The binary encodings must give back the CR LF inside the data unchanged. In the
    // quoted-printable text "=E9" becomes one byte, the "=" at the line end joins the two lines,
    // and the closing CRLF is printed as a bare "\n".
    const Case cases[] = {
        {"base64", "AAH+/w0KIGJpbmFyeQ==\r\n", bytes},
        {"quoted-printable", "caf=E9 au =\r\nlait\r\n", "caf\xe9 au lait\n"},
        // A section starts in the body: its "begin" block is decoded too.
        {"x-uue", "begin 644 pic.bin\r\n-``'^_PT*(&)I;F%R>0``\r\n`\r\nend\r\n", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        ScriptedPeer peer;
        Session s(peer);
        // The message header is fetched first, by message number, and then the section by UID. The
        // section's encoding is not in that header, so the test names it with "-encoding:".
        s.select({11})
            .exchange(
                "FETCH 1 (UID FLAGS BODY.PEEK[HEADER])",
                "* 1 FETCH (UID 11 FLAGS () BODY[HEADER] " + literal(header("parts")) + ")\r\n")
            .fetch(1, 11, "BODY[2]", c.section);
        s.logOut();
        peer.start();

        const Outcome r =
            runAgainst(peer, {"-part:2", "-encoding:" + std::string(c.encoding), "-q"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.decoded + "\n\n");
    }
}

// Without "-q" the header fetched ahead of the section is what supplies the subject and sender
// lines; the section itself holds only text.
TEST(ReceiveImapTest, PartKeepsTheHeaderOfItsMessage) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({11})
        .exchange("FETCH 1 (UID FLAGS BODY.PEEK[HEADER])",
                  "* 1 FETCH (UID 11 FLAGS () BODY[HEADER] " + literal(header("parts")) + ")\r\n")
        .fetch(1, 11, "BODY[1]", "just the text\r\n");
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-part:1"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "There are 1 messages waiting (100 bytes)\n"
              "1. parts\nDate: [unknown]\nFrom: carol@example.test\nTo: [unknown]\n\n"
              "just the text\n\n\n\n");
}

TEST(ReceiveImapTest, IdleWaitsUntilMailArrivesAndSelectsAgain) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({});
    // The tag is kept in a variable because it is needed twice: in the IDLE command and in the
    // status sent after "DONE".
    const std::string idle = s.nextTag();
    peer.expectLine(idle + " IDLE")
        .send("+ idling\r\n")
        // More than one wait of the idle loop passes without anything, then
        // a line that is no new mail, then the mail. The test wait limit cuts
        // each "-idle:1" wait to 200 milliseconds.
        .sleep(500ms)
        .send("* OK Still here\r\n")
        .send("* 1 EXISTS\r\n* 1 RECENT\r\n")
        .expectLine("DONE")
        .send(idle + " OK Idle completed\r\n");
    // The folder was empty at the first SELECT, so the listing is out of date once mail arrives. A
    // second SELECT brings the UID of the new message before it is fetched.
    s.select({31}).fetch(1, 31, "BODY[]", message("fresh"));
    s.logOut();
    peer.start();

    ::setenv("VANDRA_WAIT_LIMIT", "200ms", 1);
    // The limit is an environment variable of the whole process, so it is set just around this run
    // and removed before any check that could leave the test.
    const Outcome r = runAgainst(peer, {"-idle:1", "-q"});
    ::unsetenv("VANDRA_WAIT_LIMIT");
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "body of fresh\n\n\n");
}

TEST(ReceiveImapTest, IdleEndsWithAFailureWhenTheServerHangsUp) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({});
    // The script has no logOut(): the server closes the connection while the client is idling, so
    // neither "DONE" nor LOGOUT is expected.
    peer.expectLine(s.nextTag() + " IDLE")
        .send("+ idling\r\n")
        .send("* BYE shutting down\r\n")
        .close();
    peer.start();

    const Outcome r = runAgainst(peer, {"-idle"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 1);
    // Only the start of the report is compared; the error number after it is left open.
    EXPECT_EQ(r.err.rfind("Could not wait for new mail, error= ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(ReceiveImapTest, MessagesAnEarlierRunMarkedDeletedAreNotHandledAgain) {
    ScriptedPeer peer;
    Session s(peer);
    // UID 12 is listed with \Deleted, so the script holds no fetch or store for it and the walk
    // goes from message 1 to message 3.
    s.select({11, 12, 13}, "INBOX", {}, true, {12})
        .fetch(1, 11, "BODY[]", message("first"))
        .exchange("UID STORE 11 +FLAGS (\\Deleted)", "* 1 FETCH (FLAGS (\\Seen \\Deleted))\r\n")
        .fetch(3, 13, "BODY[]", message("third"))
        .exchange("UID STORE 13 +FLAGS (\\Deleted)");
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-rm"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // Without "-purge" the messages are only flagged, and the report says so.
    EXPECT_NE(r.out.find("1. first\n"), std::string::npos) << r.out;
    // Two numberings meet here. The heading counts the messages shown, so the third message
    // appears as "2. third", while the deletion report names its number in the folder, #3.
    EXPECT_NE(r.out.find("Deleted message #1 (marked deleted)\n2. third\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Deleted message #3 (marked deleted)\n"), std::string::npos) << r.out;
}

// A refused store does not end the deletions: UID 12 is still flagged and reported, and the
// failure shows in the error text and in exit code 1.
TEST(ReceiveImapTest, RefusedDeletionAfterBrowsingFailsTheRun) {
    ScriptedPeer peer;
    Session s(peer);
    s.select({11, 12})
        .exchange("UID STORE 11 +FLAGS (\\Deleted)", "", "NO [CANNOT] not allowed")
        .exchange("UID STORE 12 +FLAGS (\\Deleted)");
    s.logOut();
    peer.start();

    const Outcome r = runAgainst(peer, {"-br", "-rm"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not delete message #11, error= -1\n");
    EXPECT_EQ(r.out, "Deleted message # 12 (marked deleted)\n");
}

// The way a message is moved depends on the server's capabilities. MOVE does it in one command.
// With UIDPLUS it takes COPY, STORE and a UID EXPUNGE limited to UID 22, so other messages flagged
// \Deleted in the folder are not removed along with it.
TEST(ReceiveImapTest, MoveUsesMoveOrExpungesTheMovedMessageAlone) {
    struct Case {
        const char* capabilities;
        std::vector<std::string> steps;  // command, then its untagged answer
    };
    for (const Case& c :
         {Case{"IMAP4rev1 MOVE", {"MOVE 2 \"Archive\"", "* 2 EXPUNGE\r\n"}},
          Case{"IMAP4rev1 UIDPLUS",
               {"COPY 2 \"Archive\"", "", "STORE 2 +FLAGS (\\Deleted)",
                "* 2 FETCH (FLAGS (\\Deleted))\r\n", "UID EXPUNGE 22", "* 2 EXPUNGE\r\n"}}}) {
        SCOPED_TRACE(c.capabilities);
        ScriptedPeer peer;
        Session s(peer, c.capabilities);
        s.select({21, 22});
        // Steps are read in pairs, a command and its untagged answer, so a command without an
        // answer needs an empty string after it, as COPY has. The UIDPLUS case has six entries and
        // makes three exchanges.
        for (std::size_t i = 0; i + 1 < c.steps.size(); i += 2)
            s.exchange(c.steps[i], c.steps[i + 1]);
        // The "-msg:" message is gone from the folder: nothing is left to browse.
        s.logOut();
        peer.start();

        const Outcome r = runAgainst(peer, {"-move:Archive", "-msg:2"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace vandra
