/*
 * Tests an IMAP reader end to end against scripted servers on the loopback address. A typical test
 * writes a script of lines to expect and replies to send, starts that peer, then drives an
 * ImapReader through open, login and further commands and checks return values, public fields and
 * what the peer received. The reader numbers its commands from 1 on a new connection, so the tags
 * in a script pin down the order of the calls and reveal whether a call sent anything. A script
 * must therefore match the calls below it one for one. Joining the peer tells whether its script
 * was played to the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/ImapReader.h"
#include "proto/ImapSession.h"
#include "support/Repeated.h"
#include "support/ScriptedPeer.h"
#include "support/TestCertificates.h"
#include "support/TestCaFixture.h"

namespace vandra {
namespace {

using test::repeated;
using test::ScriptedPeer;
using test::TestCertificates;
using namespace std::chrono_literals;

// Gives the plain int behind the result of open(): 1 is success, and a refused connection gives a
// value below -1, as EveryCommandFailsAtOnceWhenNotConnected checks.
int openOn(ImapReader& reader, const ScriptedPeer& peer) {
    return reader.open("127.0.0.1", std::to_string(peer.port())).status();
}

// Opens and logs in as alice (the client's half of greetAndLogIn).
testing::AssertionResult openAndLogIn(ImapReader& reader, const ScriptedPeer& peer) {
    // The helper returns an AssertionResult instead of asserting, because a fatal assertion in
    // here would end the helper and not the test. Callers wrap it in ASSERT_TRUE, and the text
    // names the step that failed.
    if (openOn(reader, peer) != 1) return testing::AssertionFailure() << "open failed";
    if (reader.login("alice", "secret") != 1) return testing::AssertionFailure() << "login failed";
    return testing::AssertionSuccess();
}

// Opens, logs in as alice and selects INBOX.
testing::AssertionResult openAndSelectInbox(ImapReader& reader, const ScriptedPeer& peer) {
    testing::AssertionResult loggedIn = openAndLogIn(reader, peer);
    if (!loggedIn) return loggedIn;
    if (reader.selectFolder("INBOX") != 1) return testing::AssertionFailure() << "select failed";
    return testing::AssertionSuccess();
}

// Reads the reply buffer as a zero-terminated string, so whatever an earlier, longer reply left
// behind the terminator does not show up in comparisons.
std::string replyText(const ImapReader& reader) {
    return std::string(reader.replyLine.data());
}

// Builds an IMAP literal: the byte count in braces, CRLF, then the bytes. "hello" becomes
// "{5}\r\nhello"; the CRLF after the brace is not part of the count. Computing the size here keeps
// scripts right when a test text changes.
std::string literal(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// Greeting and "1 CAPABILITY".
ScriptedPeer& greet(ScriptedPeer& peer, const std::string& capabilities = "IMAP4rev1 SORT IDLE") {
    // The reader asks for the capabilities by itself while opening, so tag 1 is used up before a
    // test makes its first call. The reference returned is the peer passed in, which lets a test
    // go on chaining steps.
    return peer.send("* OK IMAP4rev1 ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY " + capabilities + "\r\n1 OK Capability completed\r\n");
}

// Greeting, capabilities and "2 LOGIN" for alice.
ScriptedPeer& greetAndLogIn(ScriptedPeer& peer,
                            const std::string& capabilities = "IMAP4rev1 SORT IDLE") {
    // Uses up tag 2. Whatever a test scripts after this starts at tag 3.
    return greet(peer, capabilities)
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 OK Logged in\r\n");
}

// "3 SELECT" of INBOX with five messages (UIDs 11 to 15, sizes 100 to 500).
ScriptedPeer& selectFive(ScriptedPeer& peer) {
    // Fits only directly after greetAndLogIn, since tags 3 and 4 are written out; the next command
    // is 5. The reader sends the FETCH on its own because the count is above zero. Message 4 gives
    // its size before its UID, so the reader has to find the items by name and not by position.
    return peer.expectLine("3 SELECT \"INBOX\"")
        .send(
            "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
            "* 5 EXISTS\r\n"
            "* 1 RECENT\r\n"
            "* OK [UNSEEN 2] Message 2 is first unseen\r\n"
            "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
            "* OK [UIDNEXT 16] Predicted next UID\r\n"
            "3 OK [READ-WRITE] SELECT completed\r\n")
        .expectLine("4 FETCH 1:5 (UID RFC822.SIZE)")
        .send(
            "* 1 FETCH (UID 11 RFC822.SIZE 100)\r\n"
            "* 2 FETCH (UID 12 RFC822.SIZE 200)\r\n"
            "* 3 FETCH (UID 13 RFC822.SIZE 300)\r\n"
            "* 4 FETCH (RFC822.SIZE 400 UID 14)\r\n"
            "* 5 FETCH (UID 15 RFC822.SIZE 500)\r\n"
            "4 OK Fetch completed\r\n");
}

ScriptedPeer& logOut(ScriptedPeer& peer, int tag) {
    // The tag must be the one that follows the last scripted command. The untagged BYE comes
    // before the tagged OK, so the reader has to read past it, and readToEnd() then waits for the
    // reader to hang up.
    const std::string t = std::to_string(tag);
    return peer.expectLine(t + " LOGOUT")
        .send("* BYE Logging out\r\n" + t + " OK Logout completed\r\n")
        .readToEnd();
}

// One whole session, checked twice: step by step through the reader's state, and at the end by the
// exact bytes the peer received.
TEST(ImapReaderTest, SelectsFetchesMarksAndLogsOutWithExactCommands) {
    const std::string header = "Subject: third\r\nFrom: c@example.org\r\n\r\n";
    const std::string message =
        "Subject: second\r\nFrom: b@example.org\r\n\r\nline one\r\n.dot stays\r\n";
    ScriptedPeer peer;
    greetAndLogIn(peer);
    selectFive(peer)
        .expectLine("5 FETCH 3 (UID FLAGS BODY.PEEK[HEADER])")
        .send("* 3 FETCH (UID 13 FLAGS (\\Seen) BODY[HEADER] " + literal(header) +
              ")\r\n5 OK Fetch completed\r\n")
        .expectLine("6 FETCH 2 (UID FLAGS BODY[])")
        // Flags that the fetch itself changed may follow the message.
        .send("* 2 FETCH (UID 12 BODY[] " + literal(message) +
              " FLAGS (\\Seen))\r\n6 OK Fetch completed\r\n")
        .expectLine("7 STORE 2 +FLAGS (\\Deleted)")
        // New mail arrives while the session goes on.
        .send("* 2 FETCH (FLAGS (\\Deleted \\Seen))\r\n* 6 EXISTS\r\n7 OK Store completed\r\n")
        .expectLine("8 STORE 2 -FLAGS (\\Deleted)")
        .send("8 OK Store completed\r\n")
        .expectLine("9 CLOSE")
        .send("9 OK Close completed\r\n");
    logOut(peer, 10);
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_TRUE(reader.canSort());
    EXPECT_TRUE(reader.canIdle());
    // The password is given with quotes around it, yet the peer expects a single pair and the
    // field holds none: the surrounding quotes are taken off before the value is quoted for the
    // command.
    ASSERT_EQ(reader.login("alice", "\"secret\""), 1);
    EXPECT_TRUE(reader.isLoggedIn());
    EXPECT_EQ(reader.password, "secret");

    ASSERT_EQ(reader.selectFolder("INBOX"), 1);
    EXPECT_EQ(reader.selectedFolder, "INBOX");
    EXPECT_EQ(reader.messageCount(), 5);
    // 100 + 200 + 300 + 400 + 500, summed from the size table fetched right after SELECT.
    EXPECT_EQ(reader.totalSize, 1500);
    // Message numbers start at 1. The probes take both ends of the table and one place beyond each
    // end: 0 and 6 have no entry and must give UID 0 instead of a neighbour's value.
    const std::vector<std::uint32_t> uids{reader.messageUid(0), reader.messageUid(1),
                                          reader.messageUid(4), reader.messageUid(5),
                                          reader.messageUid(6)};
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{0, 11, 14, 15, 0}));
    EXPECT_EQ(reader.messageSize(4), 400);
    EXPECT_EQ(reader.messageSize(6), 0);
    // This value is above 2147483647, so it would turn negative or be lost if it passed through a
    // signed 32-bit integer.
    EXPECT_EQ(reader.uidValidity(), 3857529045u);
    EXPECT_EQ(reader.uidNext(), 16u);
    EXPECT_EQ(reader.recentCount(), 1);
    // The 2 comes from the code "[UNSEEN 2]", which in IMAP is the number of the first unseen
    // message and not a count of unseen ones.
    EXPECT_EQ(reader.unseenCount(), 2);
    EXPECT_EQ(reader.resultUid(4), 14u);  // no search: the UID table

    ASSERT_EQ(reader.fetchHeader(3), 1);
    EXPECT_EQ(reader.subject, "third");
    EXPECT_EQ(reader.currentUid(), 13u);
    EXPECT_EQ(reader.flagsText(), "\\Seen");
    EXPECT_EQ(reader.currentMessage, 3);
    // The header fetch must leave the parse mode normal. The next fetch depends on it: in another
    // nonzero mode it would ask for BODY.PEEK[] instead of the BODY[] expected under tag 6.
    EXPECT_EQ(reader.parseMode, MailboxReader::kParseNormal);

    ASSERT_EQ(reader.fetchMessage(2), 1);
    EXPECT_EQ(reader.subject, "second");
    EXPECT_EQ(reader.body, "line one\n.dot stays\n");  // no dot rule inside a literal
    // In this answer the flags come after the literal, so the reader has to go on parsing items
    // once the message has been read.
    EXPECT_EQ(reader.flagsText(), "\\Seen");
    EXPECT_EQ(reader.currentUid(), 12u);

    EXPECT_EQ(reader.deleteMessage(2), 1);
    // Neither the flags answer nor the new count cost the listed messages their UIDs.
    EXPECT_EQ(reader.messageCount(), 6);
    EXPECT_EQ(reader.messageUid(2), 12u);
    EXPECT_EQ(reader.messageUid(6), 0u);
    EXPECT_EQ(reader.totalSize, 1500);
    EXPECT_EQ(reader.undeleteMessage(2), 1);

    // With purge set, closeSession() sends CLOSE for the selected folder before LOGOUT. CLOSE is
    // the command that makes a server remove the messages flagged \Deleted, so the order matters:
    // after LOGOUT it could no longer be sent.
    reader.purge = 1;
    static_cast<void>(reader.closeSession());
    EXPECT_FALSE(reader.isConnected());
    EXPECT_FALSE(reader.isLoggedIn());
    // The peer is joined before its record is read, so that received() holds the complete session.
    // This needs ASSERT: comparing the record of a script that broke off would only add noise.
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.received(),
              "1 CAPABILITY\r\n"
              "2 LOGIN \"alice\" \"secret\"\r\n"
              "3 SELECT \"INBOX\"\r\n"
              "4 FETCH 1:5 (UID RFC822.SIZE)\r\n"
              "5 FETCH 3 (UID FLAGS BODY.PEEK[HEADER])\r\n"
              "6 FETCH 2 (UID FLAGS BODY[])\r\n"
              "7 STORE 2 +FLAGS (\\Deleted)\r\n"
              "8 STORE 2 -FLAGS (\\Deleted)\r\n"
              "9 CLOSE\r\n"
              "10 LOGOUT\r\n");
}

// Folder names reach the wire as quoted strings with quotes and backslashes escaped, while the
// names handed back to the caller are plain. The name with quotes inside goes both ways here: it
// arrives as a literal and leaves escaped in CREATE.
TEST(ImapReaderTest, ListsCreatesRenamesDeletesCopiesAndMovesFolders) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 LIST \"\" \"*\"")
        .send(
            "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
            "* LIST (\\Noselect) \"/\" \"Archive\"\r\n"
            "* LIST () \"/\" \"Sent\"\r\n"
            "* LIST (\\HasNoChildren) \"/\" " +
            literal("Say \"hi\"") +
            "\r\n"
            "3 OK List completed\r\n")
        .expectLine("4 CREATE \"Say \\\"hi\\\"\"")
        .send("4 OK Create completed\r\n")
        .expectLine("5 RENAME \"Sent\" \"Sent Items\"")
        .send("5 OK Rename completed\r\n")
        .expectLine("6 DELETE \"Old\\\\Stuff\"")
        .send("6 OK Delete completed\r\n")
        .expectLine("7 SELECT \"Sent Items\"")
        .send("* 0 EXISTS\r\n7 OK [READ-WRITE] Select completed\r\n")
        .expectLine("8 COPY 1 \"Archive\"")
        .send("8 OK Copy completed\r\n")
        .expectLine("9 COPY 2 \"Archive\"")
        .send("9 OK Copy completed\r\n")
        .expectLine("10 STORE 2 +FLAGS (\\Deleted)")
        .send("10 OK Store completed\r\n")
        .expectLine("11 COPY 3 \"Nowhere\"")
        .send("11 NO [TRYCREATE] Mailbox doesn't exist\r\n")
        .expectLine("12 CLOSE")
        .send("12 OK Close completed\r\n");
    logOut(peer, 13);
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    ASSERT_EQ(reader.listFolders(""), 1);
    std::vector<std::string> names;
    SharedString name = "stale";
    while (reader.nextFolderName(name) == 1) names.push_back(name.str());
    // Four folders were listed but three come back: "Archive" carries \Noselect, so it cannot be
    // opened and the walk passes over it.
    EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Sent", "Say \"hi\""}));
    // The call that ends the walk also empties the name, so a caller that overlooks the status
    // does not handle the last folder a second time.
    EXPECT_TRUE(name.empty());
    ASSERT_EQ(reader.nextFolderName(name), 1);  // the walk can start again
    EXPECT_EQ(name, "INBOX");

    EXPECT_EQ(reader.createFolder("Say \"hi\""), 1);
    EXPECT_EQ(reader.renameFolder("Sent", "Sent Items"), 1);
    EXPECT_EQ(reader.deleteFolder("Old\\Stuff"), 1);
    ASSERT_EQ(reader.selectFolder("Sent Items"), 1);  // empty: no FETCH follows
    EXPECT_EQ(reader.messageCount(), 0);
    // With 0 as the last argument the 1 goes out as a message number, in a plain COPY and not a
    // UID COPY. The scripted folder is empty, but the number is sent as given.
    EXPECT_EQ(reader.copyMessage(1, "Archive", 0), 1);
    // A move is two commands, COPY under tag 9 and then STORE +FLAGS (\Deleted) under tag 10. The
    // copy has to succeed first, or the message could be lost from both folders.
    EXPECT_EQ(reader.moveMessage(2, "Archive"), 1);
    // The proof is in the tags: the failed COPY is 11 and the next command the peer accepts is
    // CLOSE as 12, which leaves no room for a STORE.
    EXPECT_EQ(reader.moveMessage(3, "Nowhere"), -1);  // a failed copy deletes nothing
    EXPECT_EQ(replyText(reader), "11 NO [TRYCREATE] Mailbox doesn't exist\r\n");
    EXPECT_EQ(reader.closeFolder(), 1);
    EXPECT_TRUE(reader.selectedFolder.empty());
    static_cast<void>(reader.closeSession());
    EXPECT_TRUE(peer.join());
}

// After a search or sort, messageCount() and resultUid() describe the result list, while
// messageUid() and messageSize() go on describing the folder. The test keeps the two apart by
// using results that differ from the folder's own order.
TEST(ImapReaderTest, SearchAndSortFillTheResultMap) {
    ScriptedPeer peer;
    // SORT is left out of the greeting's capabilities on purpose, so that canSort() can turn true
    // only through the response code that comes with the login.
    greet(peer, "IMAP4rev1 IDLE")
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        // The capabilities after login arrive as a response code.
        .send("2 OK [CAPABILITY IMAP4rev1 SORT IDLE] Logged in\r\n");
    selectFive(peer)
        .expectLine("5 UID SEARCH FROM joe")
        .send("* SEARCH 4 9 12\r\n5 OK Search completed\r\n")
        .expectLine("6 UID SORT (REVERSE DATE) US-ASCII ALL")
        .send("* SORT 15 12\r\n* 7 EXISTS\r\n6 OK Sort completed\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    // That nothing was sent shows in the script, where LOGIN still has tag 2.
    EXPECT_EQ(reader.sortMessages("DATE", ""), 0);  // not offered before login: nothing sent
    ASSERT_EQ(reader.login("alice", "secret"), 1);
    EXPECT_TRUE(reader.canSort());
    ASSERT_EQ(reader.selectFolder("INBOX"), 1);

    ASSERT_EQ(reader.searchMessages("FROM joe"), 1);
    EXPECT_EQ(reader.messageCount(), 3);
    // Results are passed on as the server gave them: 4 and 9 are not among the folder's UIDs 11 to
    // 15 and are kept all the same. Place 4, one past the end, gives 0.
    const std::vector<std::uint32_t> found{reader.resultUid(1), reader.resultUid(2),
                                           reader.resultUid(3), reader.resultUid(4)};
    EXPECT_EQ(found, (std::vector<std::uint32_t>{4, 9, 12, 0}));

    // An empty criterion is sent as ALL, since the SORT command needs a search key.
    ASSERT_EQ(reader.sortMessages("REVERSE DATE", ""), 1);
    // New mail does not end the sorted walk.
    EXPECT_EQ(reader.messageCount(), 2);
    EXPECT_EQ(reader.resultUid(1), 15u);
    EXPECT_EQ(reader.resultUid(2), 12u);
    // The table from SELECT is untouched by the sort: message 1 is still UID 11, although the
    // first result is UID 15.
    EXPECT_EQ(reader.messageUid(1), 11u);
    // The size of a listed message comes by its UID, not by its place.
    EXPECT_EQ(reader.messageSizeByUid(15), 500);
    EXPECT_EQ(reader.messageSizeByUid(12), 200);
    EXPECT_EQ(reader.messageSize(1), 100);
    // close() hangs up without LOGOUT, so scripts that end this way finish with readToEnd() and
    // expect no further command.
    reader.close();
    EXPECT_TRUE(peer.join());
}

TEST(ImapReaderTest, FetchesByUidAndDecodesSections) {
    const std::string message = "Subject: hello\r\n\r\nbody\r\n";
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 UID FETCH 13 (UID FLAGS BODY[])")
        .send("* 3 FETCH (UID 13 FLAGS () BODY[] " + literal(message) + ")\r\n3 OK done\r\n")
        .expectLine("4 UID FETCH 13 (UID FLAGS BODY[2])")
        .send("* 3 FETCH (UID 13 FLAGS (\\Seen) BODY[2] " + literal("aGVsbG8g\r\nd29ybGQ=\r\n") +
              ")\r\n4 OK done\r\n")
        .expectLine("5 UID FETCH 13 (UID FLAGS BODY[1])")
        .send("* 3 FETCH (UID 13 BODY[1] " + literal("caf=E9=\r\nau lait\r\n") +
              " FLAGS (\\Seen))\r\n5 OK done\r\n")
        .expectLine("6 UID FETCH 13 (UID FLAGS BODY[1.2])")
        .send("* 3 FETCH (UID 13 BODY[1.2] " + literal("caf=E9\r\n") + ")\r\n6 OK done\r\n")
        .expectLine("7 UID FETCH 13 (UID FLAGS BODY.PEEK[])")
        .send("* 3 FETCH (UID 13 FLAGS () BODY[] NIL)\r\n7 OK done\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));

    ASSERT_EQ(reader.fetchByUid(13), 1);
    EXPECT_EQ(reader.subject, "hello");
    EXPECT_EQ(reader.body, "body\n");
    EXPECT_EQ(reader.currentUid(), 13u);
    // After a fetch by UID this field holds the number that was asked for, the UID 13, and not the
    // message number 3 from the answer. After fetchHeader(3) in the first test it held a message
    // number.
    EXPECT_EQ(reader.currentMessage, 13);
    EXPECT_EQ(reader.flagsText(), "");

    ASSERT_EQ(reader.fetchSection(13, "2", "base64"), 1);
    // The base64 text is spread over two lines. The break between them belongs to the encoding, so
    // it leaves no mark in the decoded body.
    EXPECT_EQ(reader.body, "hello world");
    ASSERT_EQ(reader.fetchSection(13, "1", "QUOTED-PRINTABLE"), 1);
    // "=E9" becomes one byte, the "=" at the line end joins the two lines, and the last CRLF
    // becomes "\n". The expected text is written as two strings because a hex escape takes every
    // hex digit that follows, and the "a" of "au" would be read as part of it.
    EXPECT_EQ(reader.body,
              "caf\xE9"
              "au lait\n");
    // An encoding that needs no decoding leaves "=E9" as three characters; only the line end is
    // changed.
    ASSERT_EQ(reader.fetchSection(13, "1.2", "8bit"), 1);
    EXPECT_EQ(reader.body, "caf=E9\n");
    // A section's decoding must not outlive its fetch, or the next message would be decoded
    // although nothing asked for it.
    EXPECT_EQ(reader.base64AtStart, 0);
    EXPECT_EQ(reader.quotedPrintableAtStart, 0);

    // Any other nonzero parse mode peeks at the whole message. A message
    // without text leaves nothing of the one before.
    reader.parseMode = MailboxReader::kParseKeepFields;
    ASSERT_EQ(reader.fetchByUid(13), 1);
    EXPECT_TRUE(reader.body.empty());
    EXPECT_TRUE(reader.subject.empty());
    reader.close();
    EXPECT_TRUE(peer.join());
}

// The structure is parsed into a flat list of parts, in which an entry for the multipart itself
// comes before its numbered children.
TEST(ImapReaderTest, FetchStructureFillsThePartList) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 FETCH 2 (UID FLAGS BODYSTRUCTURE)")
        // A name the server sends as a literal is folded into the structure.
        .send(
            "* 2 FETCH (UID 12 FLAGS (\\Seen) BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
            "\"us-ascii\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)(\"application\" \"pdf\" "
            "(\"name\" " +
            literal("r\"(p).pdf") +
            ") NIL NIL \"base64\" 4096 NIL (\"attachment\" (\"filename\" \"rep.pdf\")) NIL NIL) "
            "\"mixed\" (\"boundary\" \"b\") NIL NIL NIL))\r\n"
            "3 OK Fetch completed\r\n")
        .expectLine("4 STORE 2 +FLAGS (\\Deleted)")
        .send("4 OK Store completed\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    ASSERT_EQ(reader.fetchStructure(2), 1);
    EXPECT_EQ(reader.currentUid(), 12u);
    EXPECT_EQ(reader.flagsText(), "\\Seen");
    // The text starts at the structure's own opening bracket, so the UID and FLAGS items in front
    // of it have been taken out. The literal in the middle holds a quote and brackets; taken over
    // without escaping, they would upset the nesting.
    EXPECT_EQ(reader.structureText.view().substr(0, 8), "((\"text\"");
    EXPECT_EQ(reader.structureText.view().back(), ')');
    std::vector<std::string> parts;
    // One string per part: number, type, name, file name and size, with a space between. An empty
    // field still leaves its space, which is why the multipart entry, with no names and size 0,
    // shows three spaces before the 0.
    for (const BodyPart& p : reader.bodyParts) {
        parts.push_back(p.number.str() + " " + p.mimeType.str() + " " + p.name.str() + " " +
                        p.fileName.str() + " " + std::to_string(p.size));
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"TEXT MULTIPART/MIXED   0", "1 text/plain   10",
                                               "2 application/pdf r\"(p).pdf rep.pdf 4096"}));
    EXPECT_EQ(reader.deleteMessage(2), 1);  // the next command is in step
    reader.close();
    EXPECT_TRUE(peer.join());
}

// The UID table is not assumed to be sorted or complete: UID 20 stands before 11, and message 3
// has a size but no UID.
TEST(ImapReaderTest, StructureAndSizeByUid) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 SELECT \"INBOX\"")
        .send("* 3 EXISTS\r\n3 OK done\r\n")
        .expectLine("4 FETCH 1:3 (UID RFC822.SIZE)")
        // Out of order, and one message without its UID.
        .send(
            "* 1 FETCH (UID 20 RFC822.SIZE 5)\r\n* 2 FETCH (UID 11 RFC822.SIZE 6)\r\n"
            "* 3 FETCH (RFC822.SIZE 7)\r\n4 OK done\r\n")
        .expectLine("5 UID FETCH 11 (BODYSTRUCTURE)")
        .send(
            "* 2 FETCH (UID 11 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 6 1))\r\n"
            "5 OK done\r\n")
        .expectLine("6 UID FETCH 20 (BODYSTRUCTURE)")
        .send(
            "* 2 FETCH (UID 11 BODYSTRUCTURE (\"text\" \"html\" NIL NIL NIL \"7bit\" 6 1))\r\n"
            "6 OK done\r\n")
        .expectLine("7 UID STORE 20 +FLAGS (\\Deleted)")
        .send("7 OK done\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    // 99 is not in the folder and gives 0. Asking for UID 0 must give 0 as well and not the 7 of
    // message 3, whose missing UID could otherwise be taken for a match.
    const std::vector<long long> sizes{reader.messageSizeByUid(20), reader.messageSizeByUid(11),
                                       reader.messageSizeByUid(99), reader.messageSizeByUid(0)};
    EXPECT_EQ(sizes, (std::vector<long long>{5, 6, 0, 0}));

    ASSERT_EQ(reader.fetchStructureByUid(11), 1);
    EXPECT_EQ(reader.currentUid(), 11u);
    ASSERT_EQ(reader.bodyParts.count(), 1);
    EXPECT_EQ(reader.bodyParts.begin()->mimeType, "text/plain");

    testing::internal::CaptureStderr();
    // The answer belongs to UID 11 while 20 was asked for. Accepting it would show the caller the
    // parts of another message, so the call fails, but only after the command's answer has been
    // read up to its tagged line.
    EXPECT_EQ(reader.fetchStructureByUid(20), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Message nbr missmatch: got = 11, expected = 20\n");
    EXPECT_EQ(reader.deleteByUid(20), 1);  // the next command is in step
    reader.close();
    EXPECT_TRUE(peer.join());
}

// The folder starts empty, so SELECT is followed by no FETCH and IDLE gets tag 4. DONE carries no
// tag of its own; the server answers it under the tag of IDLE, and the next command is 5.
TEST(ImapReaderTest, IdleWaitsForNewMailAndEndsWithDone) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 SELECT \"INBOX\"")
        .send("* 0 EXISTS\r\n3 OK Select completed\r\n")
        .expectLine("4 IDLE")
        .send("+ idling\r\n")
        .sleep(2000ms)
        .send("* 1 EXISTS\r\n")
        .expectLine("DONE")
        .send("4 OK Idle completed\r\n")
        .expectLine("5 SELECT \"INBOX\"")
        .send("* 1 EXISTS\r\n5 OK Select completed\r\n")
        .expectLine("6 FETCH 1:1 (UID RFC822.SIZE)")
        .send("* 1 FETCH (UID 7 RFC822.SIZE 42)\r\n6 OK Fetch completed\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    EXPECT_EQ(reader.waitIdle(1), 0);  // not idling yet
    ASSERT_EQ(reader.startIdle(), 1);
    EXPECT_TRUE(reader.isIdling());
    // The peer pauses for 2000 ms before it reports new mail so that this first wait runs out with
    // nothing to return. The long wait below then has to pick up the EXISTS.
    EXPECT_EQ(reader.waitIdle(1), 0);  // nothing within one wait
    EXPECT_EQ(reader.messageCount(), 0);
    EXPECT_GT(reader.waitIdle(30), 0);
    EXPECT_EQ(reader.messageCount(), 1);
    EXPECT_EQ(reader.endIdle(), 0);
    EXPECT_FALSE(reader.isIdling());
    // Idling raised the count but brought no UID. Selecting the folder again fetches the table,
    // here for 1:1, and only then can messageUid(1) answer.
    ASSERT_EQ(reader.selectFolder("INBOX"), 1);
    EXPECT_EQ(reader.messageUid(1), 7u);
    reader.close();
    EXPECT_TRUE(peer.join());
}

// A missing capability gives 0, which a caller can tell from the -1 of a failure such as a lost
// connection.
TEST(ImapReaderTest, IdleWithoutTheCapabilitySendsNothing) {
    ScriptedPeer peer;
    greet(peer, "IMAP4rev1").readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_EQ(reader.startIdle(), 0);
    // The refused sort prints a warning. It is caught to keep the test output quiet, and its text
    // is checked in SortWithoutTheCapabilityStillSearches.
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.sortMessages("DATE", ""), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.waitIdle(1), 0);
    EXPECT_EQ(reader.endIdle(), 0);
    reader.close();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "1 CAPABILITY\r\n");
}

TEST(ImapReaderTest, ConnectionLostWhileIdlingEndsTheWait) {
    ScriptedPeer peer;
    greetAndLogIn(peer).expectLine("3 IDLE").send("+ idling\r\n").close();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    ASSERT_EQ(reader.startIdle(), 1);
    // A negative value sets the lost connection apart from 0, which means the wait ended without
    // news. Both the idle state and the connection are cleared, so a loop around waitIdle() can
    // stop.
    EXPECT_LT(reader.waitIdle(30), 0);
    EXPECT_FALSE(reader.isIdling());
    EXPECT_FALSE(reader.isConnected());
    EXPECT_EQ(reader.waitIdle(30), 0);  // returns at once: nothing to wait for
    EXPECT_TRUE(peer.join());
}

// Follows referrals to the test's own port instead of 143.
class ReferredReader : public ImapReader {
public:
    // Set by the tests to the port of the peer that the referral leads to, as the referral URLs in
    // their scripts name none.
    SharedString service;

protected:
    SharedString referralService() const override { return service; }
};

// A referral found in the refused login makes the reader connect to the named host and log in
// again there. The user name comes from the URL, the password stays the one the caller gave, and
// tags start at 1 on the new connection.
TEST(ImapReaderTest, LoginReferralReconnectsAndLogsInAsTheNamedUser) {
    ScriptedPeer first;
    greet(first)
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 NO [REFERRAL IMAP://bob;AUTH=*@127.0.0.1/] Try the other server\r\n")
        .readToEnd();
    ScriptedPeer second;
    second.send("* OK second server ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\n1 OK done\r\n")
        .expectLine("2 LOGIN \"bob\" \"secret\"")
        .send("2 OK Logged in\r\n")
        .readToEnd();
    // Both peers are started before the reader opens the first one, since the second connection is
    // made inside login() and leaves no point at which the test could step in.
    first.start();
    second.start();

    ReferredReader reader;
    reader.service = std::to_string(second.port());
    ASSERT_EQ(openOn(reader, first), 1);
    ASSERT_EQ(reader.login("alice", "secret"), 1);
    EXPECT_TRUE(reader.isLoggedIn());
    EXPECT_EQ(reader.userName, "bob");
    // The port shows that the reader is now connected to the second server and not merely renamed.
    EXPECT_EQ(reader.remotePort(), second.port());
    EXPECT_FALSE(reader.canSort());  // the second server's capabilities count
    reader.close();
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(second.join());
    // The first server never saw a LOGOUT: the reader was not logged in there.
    EXPECT_EQ(first.received(), "1 CAPABILITY\r\n2 LOGIN \"alice\" \"secret\"\r\n");
}

TEST(ImapReaderTest, ReferralsInACircleEndAfterTheLimit) {
    ScriptedPeer peer;
    // The bound is inclusive: with a limit of n, rounds 0 to n script n + 1 logins, the first one
    // and n followed referrals. The peer hangs up between rounds to take the next connection; the
    // last round leaves that to the reader, which has given up by then.
    for (int round = 0; round <= ImapReader::kMaxReferrals; ++round) {
        greet(peer)
            .expectLine("2 LOGIN \"alice\" \"secret\"")
            .send("2 NO [REFERRAL IMAP://127.0.0.1/] Over there\r\n");
        if (round < ImapReader::kMaxReferrals) peer.readToEnd().close();
    }
    peer.start();

    ReferredReader reader;
    reader.service = std::to_string(peer.port());
    ASSERT_EQ(openOn(reader, peer), 1);
    // The same server refers to itself without end. The result is an ordinary failure once the
    // limit is reached, and accepted() below confirms that no further connection was tried.
    EXPECT_EQ(reader.login("alice", "secret"), -1);
    EXPECT_FALSE(reader.isLoggedIn());
    reader.close();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.accepted(), ImapReader::kMaxReferrals + 1);
}

TEST(ImapReaderTest, ReferralUrlsGiveUserHostAndPort) {
    struct Case {
        const char* line;
        bool found;
        const char* user;
        const char* host;
        const char* service;
    };
    // The rows cover the parts of the URL: ";AUTH=*" is cut from the user, "%40" is decoded to
    // "@", a port becomes the service, and the path is dropped. The scheme may be in lower case,
    // and a referral in an OK line counts too. A URL without a host or with another scheme is no
    // referral.
    const Case cases[] = {
        {"2 NO [REFERRAL IMAP://bob;AUTH=*@other.example.org/] Try there", true, "bob",
         "other.example.org", ""},
        {"2 NO [REFERRAL imap://joe%40example.com@server2:1143/INBOX] x", true, "joe@example.com",
         "server2", "1143"},
        {"2 OK [REFERRAL IMAP://server3/] also fine there", true, "", "server3", ""},
        {"2 NO [REFERRAL IMAP://bob@/] x", false, "", "", ""},
        {"2 NO [REFERRAL http://server4/] x", false, "", "", ""},
        {"2 NO Authentication failed", false, "", "", ""},
    };
    for (const Case& c : cases) {
        // A fresh object per row keeps a field filled by one URL from hiding that the next URL
        // left it empty.
        ImapSession::Referral referral;
        ASSERT_EQ(ImapSession::parseReferral(c.line, referral), c.found) << c.line;
        if (!c.found) continue;
        EXPECT_EQ(referral.user, c.user) << c.line;
        EXPECT_EQ(referral.host, c.host) << c.line;
        EXPECT_EQ(referral.service, c.service) << c.line;
    }
}

// NO and BAD both give -1 and leave the connection usable: the tags go on counting, and a second
// login on the same connection succeeds.
TEST(ImapReaderTest, NegativeRepliesFailAndKeepTheServerText) {
    ScriptedPeer peer;
    greet(peer)
        .expectLine("2 LOGIN \"alice\" \"wrong\"")
        .send("2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
        .expectLine("3 LOGIN \"alice\" \"secret\"")
        .send("3 OK Logged in\r\n")
        .expectLine("4 SELECT \"Nope\"")
        .send("4 NO Mailbox doesn't exist: Nope\r\n")
        .expectLine("5 UID FETCH 99 (UID FLAGS BODY[])")
        .send("5 OK Fetch completed (no such message)\r\n")
        .expectLine("6 CREATE \"\"")
        .send("6 BAD Empty mailbox name\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_EQ(reader.login("alice", "wrong"), -1);
    EXPECT_FALSE(reader.isLoggedIn());
    EXPECT_EQ(replyText(reader), "2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    ASSERT_EQ(reader.login("alice", "secret"), 1);
    EXPECT_EQ(reader.selectFolder("Nope"), -1);
    EXPECT_TRUE(reader.selectedFolder.empty());
    // The next fetch has tag 5, directly after the SELECT as 4, so this call cannot have used a
    // tag.
    EXPECT_EQ(reader.fetchMessage(1), -1);  // nothing selected: nothing sent
    EXPECT_EQ(reader.fetchByUid(99), -1);   // an OK without the message is no message
    EXPECT_EQ(reader.createFolder(""), -1);
    EXPECT_EQ(replyText(reader), "6 BAD Empty mailbox name\r\n");
    reader.close();
    EXPECT_TRUE(peer.join());
}

// The reply says OK, but under tag 1 while 2 is outstanding. Taking it as the answer to LOGIN
// would report a login that the server never confirmed.
TEST(ImapReaderTest, TaggedLineWithAnotherTagIsASequenceError) {
    ScriptedPeer peer;
    greet(peer)
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("1 OK stale answer\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.login("alice", "secret"), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Sequence error, got: 1, expected: 2\n");
    EXPECT_FALSE(reader.isLoggedIn());
    reader.close();
    EXPECT_TRUE(peer.join());
}

// A wrong answer is reported as -1, yet it is still read to its tagged line. Otherwise its
// remainder would be taken for the answer to the next command.
TEST(ImapReaderTest, FetchAnswersForAnotherMessageFailButKeepTheSessionInStep) {
    ScriptedPeer peer;
    greetAndLogIn(peer);
    selectFive(peer)
        .expectLine("5 FETCH 3 (UID FLAGS BODY[])")
        .send("* 4 FETCH (UID 14 FLAGS () BODY[] " + literal("5 OK fake\r\n") +
              ")\r\n5 OK done\r\n")
        .expectLine("6 UID FETCH 13 (UID FLAGS BODY[])")
        .send("* 6 EXISTS\r\n* 3 FETCH (UID 13 BODY[] " + literal("hello") + ")\r\n6 OK done\r\n")
        .expectLine("7 UID FETCH 13 (UID FLAGS BODY[])")
        .send("* 3 FETCH (UID 14 BODY[] " + literal("hello") + ")\r\n7 OK done\r\n")
        .expectLine("8 STORE 1 +FLAGS (\\Deleted)")
        .send("8 OK Store completed\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    testing::internal::CaptureStderr();
    // The literal of the wrong message holds "5 OK fake", which looks like the end of command 5.
    // It must be skipped by its count of 11 bytes and not be searched for lines, or the real end
    // would be left over for command 6.
    EXPECT_EQ(reader.fetchMessage(3), -1);
    EXPECT_EQ(reader.fetchByUid(13), 1);  // the EXISTS before it is applied
    EXPECT_EQ(reader.fetchByUid(13), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors,
              "Message nbr missmatch: got = 4, expected = 3\n"
              "Message nbr missmatch: got = 14, expected = 13\n");
    EXPECT_EQ(reader.messageCount(), 6);
    EXPECT_EQ(reader.deleteMessage(1), 1);
    reader.close();
    EXPECT_TRUE(peer.join());
}

// A server may put news of any kind in front of the answer. "* 3 FETCH (FLAGS (\Seen))" even names
// the message asked for, but it brings no body, so it counts as a flag change and the reader waits
// on.
TEST(ImapReaderTest, UntaggedLinesBeforeTheFetchAnswerAreAppliedAndTheWaitGoesOn) {
    const std::string message = "Subject: third\r\n\r\nbody\r\n";
    ScriptedPeer peer;
    greetAndLogIn(peer);
    selectFive(peer)
        .expectLine("5 FETCH 3 (UID FLAGS BODY[])")
        .send(
            "* 6 EXISTS\r\n* 2 RECENT\r\n* 3 FETCH (FLAGS (\\Seen))\r\n"
            "* OK [ALERT] Maintenance at noon\r\n"
            // A flag change whose item carries a literal of its own.
            "* 1 FETCH (X-NOTE " +
            literal("hello") +
            " FLAGS ())\r\n"
            // The answer, its UID after the message.
            "* 3 FETCH (FLAGS (\\Seen) BODY[] " +
            literal(message) + " UID 13)\r\n5 OK done\r\n")
        .expectLine("6 UID FETCH 14 (UID FLAGS BODY[])")
        .send("* 1 EXPUNGE\r\n* 3 FETCH (BODY[] " + literal(message) + " UID 14)\r\n6 OK done\r\n")
        .expectLine("7 UID FETCH 15 (UID FLAGS BODY[])")
        .send("* 4 FETCH (BODY[] " + literal(message) + " UID 99)\r\n7 OK done\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    testing::internal::CaptureStderr();
    ASSERT_EQ(reader.fetchMessage(3), 1);
    EXPECT_EQ(reader.subject, "third");
    EXPECT_EQ(reader.currentUid(), 13u);
    EXPECT_EQ(reader.flagsText(), "\\Seen");
    EXPECT_EQ(reader.messageCount(), 6);
    EXPECT_EQ(reader.recentCount(), 2);
    EXPECT_EQ(reader.messageUid(3), 13u);

    // An expunge moves the later messages down and keeps their UIDs and sizes.
    ASSERT_EQ(reader.fetchByUid(14), 1);
    EXPECT_EQ(reader.currentUid(), 14u);
    EXPECT_EQ(reader.messageCount(), 5);
    EXPECT_EQ(reader.messageUid(1), 12u);
    EXPECT_EQ(reader.messageSize(1), 200);
    EXPECT_EQ(reader.messageSizeByUid(15), 500);

    // A UID after the literal that is not the one asked for fails the fetch
    // and leaves nothing of the other message.
    EXPECT_EQ(reader.fetchByUid(15), -1);
    EXPECT_EQ(reader.subject, "");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors,
              "* OK [ALERT] Maintenance at noon\n"
              "Message nbr missmatch: got = 99, expected = 15\n");
    reader.close();
    EXPECT_TRUE(peer.join());
}

TEST(ImapReaderTest, SortWithoutTheCapabilityStillSearches) {
    ScriptedPeer peer;
    greetAndLogIn(peer, "IMAP4rev1 IDLE");
    selectFive(peer)
        .expectLine("5 UID SEARCH FROM joe")
        .send("* SEARCH 13\r\n5 OK Search completed\r\n")
        .expectLine("6 UID SEARCH FROM ann")
        .send("6 NO Search refused\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    testing::internal::CaptureStderr();
    // 0: not sorted; the matches alone are listed, in the server's order.
    EXPECT_EQ(reader.sortMessages("DATE", "FROM joe"), 0);
    EXPECT_EQ(reader.messageCount(), 1);
    EXPECT_EQ(reader.resultUid(1), 13u);
    // A search that did not run must not leave the whole folder listed.
    EXPECT_EQ(reader.sortMessages("DATE", "FROM ann"), -1);
    EXPECT_EQ(reader.messageCount(), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors,
              "Warning: the server offers no SORT; the messages are not sorted, only searched\n"
              "Warning: the server offers no SORT; the messages are not sorted, only searched\n");
    reader.close();
    EXPECT_TRUE(peer.join());
}

// A server that keeps sending untagged lines must not hold the reader for ever. The allowance
// grows with what the command may rightly return: 10000 lines for CAPABILITY and SELECT, 10002 for
// FETCH in a folder of two messages, and 75536 for LIST.
TEST(ImapReaderTest, AnswersThatNeverEndStopAtTheirLimits) {
    const long long lines = ImapReader::kMaxExtraLines + 10;
    const std::string flood = repeated("* OK still here\r\n", lines);
    const std::string select = "* 2 EXISTS\r\n3 OK SELECT completed\r\n";
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        std::function<int(ImapReader&)> step;
        const char* error;
    };
    const auto logIn = [](ImapReader& r) { return r.login("alice", "secret").status(); };
    // Returns 0 if the login fails, which would pass the check "below 1" in the loop. The exact
    // error text compared there is what shows that the reading stopped at the intended command.
    const auto selectAndFetch = [](ImapReader& r) {
        if (r.login("alice", "secret") != 1) return 0;
        const int selected = r.selectFolder("INBOX").status();
        return selected == 1 ? r.fetchMessage(1).status() : selected;
    };
    // In the first row the flood comes during open(), so its step is not reached and merely fills
    // the field. The other rows run the session up to the command under test and then flood its
    // answer.
    const Case cases[] = {
        {"greeting",
         [&](ScriptedPeer& p) { p.send("* OK ready\r\n").expectLine("1 CAPABILITY").send(flood); },
         [](ImapReader&) { return 0; }, "answer to CAPABILITY exceeds 10000 lines"},
        {"after SELECT",
         [&](ScriptedPeer& p) { greetAndLogIn(p).expectLine("3 SELECT \"INBOX\"").send(flood); },
         [](ImapReader& r) {
             return r.login("alice", "secret") == 1 ? r.selectFolder("INBOX").status() : 0;
         },
         "answer to SELECT exceeds 10000 lines"},
        {"size table",
         [&](ScriptedPeer& p) {
             greetAndLogIn(p)
                 .expectLine("3 SELECT \"INBOX\"")
                 .send(select)
                 .expectLine("4 FETCH 1:2 (UID RFC822.SIZE)")
                 .send(repeated("* 1 FETCH (UID 1 RFC822.SIZE 10)\r\n", lines));
         },
         [](ImapReader& r) {
             return r.login("alice", "secret") == 1 ? r.selectFolder("INBOX").status() : 0;
         },
         "answer to FETCH exceeds 10002 lines"},
        {"after FETCH",
         [&](ScriptedPeer& p) {
             greetAndLogIn(p)
                 .expectLine("3 SELECT \"INBOX\"")
                 .send(select)
                 .expectLine("4 FETCH 1:2 (UID RFC822.SIZE)")
                 .send("4 OK done\r\n")
                 .expectLine("5 FETCH 1 (UID FLAGS BODY[])")
                 .send("* 1 FETCH (UID 1 BODY[] " + literal("Subject: a\r\n\r\nb\r\n") + ")\r\n" +
                       flood);
         },
         selectAndFetch, "answer to FETCH exceeds 10002 lines"},
        // Each link of the chain is a line of its own, announcing the next.
        {"chain of literals",
         [&](ScriptedPeer& p) {
             greetAndLogIn(p)
                 .expectLine("3 LIST \"\" \"*\"")
                 .send("* LIST () \"/\" {2}\r\n" + repeated("ab {2}\r\n", 80000));
         },
         [&](ImapReader& r) { return logIn(r) == 1 ? r.listFolders("").status() : 0; },
         "answer to LIST exceeds 75536 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        c.script(peer);
        peer.readToEnd();
        peer.start();

        ImapReader reader;
        testing::internal::CaptureStderr();
        const int opened = openOn(reader, peer);
        // The steps need an open session; the row that floods the CAPABILITY answer does not get
        // this far.
        if (opened == 1) {
            EXPECT_LT(c.step(reader), 1);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "Stopped reading: the server's " + std::string(c.error) +
                              "; the connection is closed\n");
        // The rest of the flood is still on its way, so the connection cannot be used for another
        // command and has to be closed.
        EXPECT_FALSE(reader.isConnected());
        peer.join();  // the peer may still be sending what was never read
    }
}

// The literal promises 100 bytes but 29 arrive before the peer hangs up. A message cut short must
// be reported as a failure, even though its header was complete.
TEST(ImapReaderTest, ConnectionClosedInsideALiteralFails) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 UID FETCH 5 (UID FLAGS BODY[])")
        .send("* 1 FETCH (UID 5 BODY[] {100}\r\nSubject: cut\r\n\r\nonly a little")
        .close();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    EXPECT_EQ(reader.fetchByUid(5), -1);
    EXPECT_FALSE(reader.isConnected());
    EXPECT_TRUE(peer.join());
}

TEST(ImapReaderTest, LiteralBeyondTheLimitIsRefusedWithoutReadingIt) {
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 UID FETCH 5 (UID FLAGS BODY[])")
        .send("* 1 FETCH (UID 5 BODY[] {5000000000}\r\nSubject: huge\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    // The limit is set on the reader itself and must be in place before the fetch. The size is
    // judged from the announcement alone, so the 5000000000 bytes need not be sent to test it.
    reader.literalLimit = 1000;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    EXPECT_EQ(reader.fetchByUid(5), -1);
    // The announced bytes stay unread on the connection, where the next reply would have to be
    // looked for behind them, so the reader closes it.
    EXPECT_FALSE(reader.isConnected());
    EXPECT_EQ(replyText(reader), "Refused: the server announced a literal beyond the limit");
    EXPECT_TRUE(peer.join());
}

// Literal sizes past 2^31 and 2^32 are taken as they are: the message is
// read until the server closes, and then fails; a size beyond what is read
// (or beyond the 64-bit range) is refused at once, with the size named.
TEST(ImapReaderTest, LiteralSizesBeyondThirtyTwoBits) {
    struct Case {
        const char* announced;
        const char* error;  // on standard error; empty: read until the close
    };
    // The first two sizes are 3 and 5 times 2^30, just past 2^31 and 2^32. The third is 2^40 + 1,
    // one byte over the limit of 2^40. The last does not fit into 64 bits, and its row gives just
    // the start of the message, up to where the number is printed.
    const Case cases[] = {
        {"3221225472", ""},
        {"5368709120", ""},
        {"1099511627777",
         "Not read: the server gives the message's size as 1099511627777 bytes, beyond the "
         "limit of 1099511627776 bytes\n"},
        {"99999999999999999999999", "Not read: the server gives the message's size as "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        ScriptedPeer peer;
        greetAndLogIn(peer)
            .expectLine("3 UID FETCH 5 (UID FLAGS BODY[])")
            .send("* 1 FETCH (UID 5 BODY[] {" + std::string(c.announced) +
                  "}\r\nSubject: huge\r\n\r\n" + std::string(3000, 'h') + "\r\n")
            .close();
        peer.start();

        ImapReader reader;
        ASSERT_EQ(openOn(reader, peer), 1);
        ASSERT_EQ(reader.login("alice", "secret"), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.fetchByUid(5), -1);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(reader.isConnected());
        if (*c.error == '\0') {
            EXPECT_EQ(errors, "");
            // The header is parsed while the message streams in, so the subject is there even
            // though the fetch failed.
            EXPECT_EQ(reader.subject, "huge");
            // 17 bytes are the header "Subject: huge" with its two line ends, and 3002 are the
            // 3000 letters with theirs. What is counted is what arrived, not what was announced.
            EXPECT_EQ(reader.bytesRead, 17 + 3002);
        } else {
            EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
            EXPECT_EQ(replyText(reader), "Refused: the server announced a literal beyond the limit");
        }
        EXPECT_TRUE(peer.join());
    }
}

// Two long lines are treated differently: the alert of more than 20000 bytes may be cut, but its
// remainder must be dropped so that the EXISTS after it is seen as a line; the search results must
// be kept whole.
TEST(ImapReaderTest, OverLongLinesAreCutWithoutLosingStep) {
    std::string numbers;
    while (numbers.size() < 9600) numbers += " 1234567";
    ScriptedPeer peer;
    greetAndLogIn(peer)
        .expectLine("3 SELECT \"INBOX\"")
        .send("* OK [ALERT] " + std::string(20000, 'x') + "\r\n* 2000 EXISTS\r\n3 OK done\r\n")
        .expectLine("4 FETCH 1:2000 (UID RFC822.SIZE)")
        .send("4 OK done\r\n")
        .expectLine("5 UID SEARCH ALL")
        .send("* SEARCH" + numbers + "\r\n5 OK Search completed\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_TRUE(openAndSelectInbox(reader, peer));
    EXPECT_EQ(reader.messageCount(), 2000);
    ASSERT_EQ(reader.searchMessages(""), 1);
    EXPECT_EQ(replyText(reader), "5 OK Search completed\r\n");
    // A result line is read whole, however far beyond the line limit of
    // other answers: every result counts, or "-rm" would leave the rest.
    EXPECT_EQ(reader.messageCount(), 1200);
    EXPECT_EQ(reader.resultUid(1200), 1234567u);
    reader.close();
    EXPECT_TRUE(peer.join());
}

// A result line may be longer than other lines, but not without bound. A UID takes up to ten
// digits and a space, 11 bytes, so two messages allow 22 bytes more, which gives the 8213 in the
// error text. The 9000 bytes sent here go beyond it.
TEST(ImapReaderTest, ResultLinesBeyondWhatTheFolderCanHoldFailTheCommand) {
    // Two messages need at most 22 bytes of results beyond the line limit.
    std::string numbers;
    while (numbers.size() < 9000) numbers += " 1";
    for (const char* command : {"UID SEARCH ALL", "UID SORT (DATE) US-ASCII ALL"}) {
        SCOPED_TRACE(command);
        const std::string word =
            std::string(command).find("SORT") != std::string::npos ? "SORT" : "SEARCH";
        ScriptedPeer peer;
        greetAndLogIn(peer)
            .expectLine("3 SELECT \"INBOX\"")
            .send("* 2 EXISTS\r\n3 OK done\r\n")
            .expectLine("4 FETCH 1:2 (UID RFC822.SIZE)")
            .send("4 OK done\r\n")
            .expectLine(std::string("5 ") + command)
            .send("* " + word + numbers + "\r\n5 OK done\r\n")
            .readToEnd();
        peer.start();

        ImapReader reader;
        ASSERT_EQ(openOn(reader, peer), 1);
        ASSERT_EQ(reader.login("alice", "secret"), 1);
        ASSERT_EQ(reader.selectFolder("INBOX"), 1);
        testing::internal::CaptureStderr();
        const int result =
            (word == "SORT" ? reader.sortMessages("DATE", "") : reader.searchMessages("")).status();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_LT(result, 0);
        EXPECT_FALSE(reader.isConnected());
        EXPECT_EQ(errors, "Stopped reading: the server's answer to UID " + word +
                              " exceeds 8213 bytes in its result line; the connection is closed\n");
        EXPECT_TRUE(peer.join());
    }
}

// With a firewall set, its text is sent first, without a tag, before any greeting is read. Lines
// that do not look like an IMAP greeting are then passed over until "* OK" comes, and CAPABILITY
// still gets tag 1.
TEST(ImapReaderTest, FirewallBannerLinesAreSkippedBeforeTheGreeting) {
    ScriptedPeer peer;
    peer.expectLine("connect imap.example.org")
        .send("Proxy 1.0 here\r\nConnecting...\r\n* OK real server\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 IDLE\r\n1 OK done\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    reader.firewall = "connect imap.example.org";
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_TRUE(reader.canIdle());
    reader.close();
    EXPECT_TRUE(peer.join());
}

class ImapReaderTlsTest : public test::TestCaFixture<> {};

// The order in the script is the point: the OK to STARTTLS is the last thing sent in the clear,
// the handshake follows, and tags go on at 3 because the connection stays the same. LOGINDISABLED
// from the first answer must not stop the login, as the second answer replaces the first.
TEST_F(ImapReaderTlsTest, StartTlsAsksForTheCapabilitiesAgainAndLogsInOverTls) {
    ScriptedPeer peer(certs_->serverCertificate(), certs_->serverKey());
    peer.send("* OK ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 STARTTLS IDLE LOGINDISABLED\r\n1 OK done\r\n")
        .expectLine("2 STARTTLS")
        .send("2 OK Begin TLS negotiation now\r\n")
        .handshake()
        .expectLine("3 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 SORT\r\n3 OK done\r\n")
        .expectLine("4 LOGIN \"alice\" \"secret\"")
        .send("4 OK Logged in\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    reader.useTls = 1;
    ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
    EXPECT_TRUE(reader.isTlsActive());
    EXPECT_TRUE(reader.canSort());
    EXPECT_FALSE(reader.canIdle());  // said in the clear only
    EXPECT_EQ(reader.login("alice", "secret"), 1);
    reader.close();
    EXPECT_TRUE(peer.join());
}

// Here the handshake comes before the greeting, so nothing at all passes in the clear and a single
// CAPABILITY is enough.
TEST_F(ImapReaderTlsTest, SslIsTlsFromTheStart) {
    ScriptedPeer peer(certs_->serverCertificate(), certs_->serverKey());
    peer.handshake()
        .send("* OK ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 IDLE\r\n1 OK done\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    reader.useSsl = 1;
    ASSERT_EQ(reader.open("localhost", std::to_string(peer.port())), 1);
    EXPECT_TRUE(reader.isTlsActive());
    EXPECT_TRUE(reader.canIdle());
    reader.close();
    EXPECT_TRUE(peer.join());
}

TEST(ImapReaderTest, ValuesThatCouldStartAnotherCommandAreRefusedBeforeSending) {
    ScriptedPeer peer;
    greet(peer).readToEnd();
    peer.start();

    ImapReader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    // Put into a command unchanged, the CRLF would end it and the rest would reach the server as a
    // second command, DELETE INBOX.
    const SharedString bad = "x\r\n3 DELETE INBOX";
    // Too long for a command line. It must be refused like the others, since a name cut to fit
    // would act on a different folder.
    const SharedString tooLong(std::string(9000, 'a'));
    const std::vector<std::function<int()>> calls{
        [&] { return reader.login(bad, "secret").status(); },
        [&] { return reader.login("alice", "pw\n").status(); },
        [&] { return reader.selectFolder(bad).status(); },
        [&] { return reader.createFolder(bad).status(); },
        [&] { return reader.deleteFolder(bad).status(); },
        [&] { return reader.renameFolder("Old", bad).status(); },
        [&] { return reader.copyMessage(1, bad, 1).status(); },
        [&] { return reader.listFolders(bad).status(); },
        [&] { return reader.searchMessages(bad).status(); },
        [&] { return reader.sortMessages("DATE\r\n", "").status(); },
        [&] { return reader.fetchSection(5, bad, "base64").status(); },
        [&] { return reader.createFolder(tooLong).status(); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The calls run without a login or a selected folder and still answer "Refused: ", so the
        // values are examined before the session's state is.
        EXPECT_EQ(calls[i](), -1) << "call " << i;
        EXPECT_EQ(replyText(reader).rfind("Refused: ", 0), 0u) << "call " << i;
    }
    // A refused command must not use up a tag either: the last one is still that of CAPABILITY.
    EXPECT_EQ(reader.lastTag(), 1u);
    static_cast<void>(reader.closeSession());  // never logged in: no LOGOUT
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "1 CAPABILITY\r\n");
}

TEST(ImapReaderTest, EveryCommandFailsAtOnceWhenNotConnected) {
    int closedPort = 0;
    {
        // The peer exists just long enough to lend its port number. Once it is destroyed nothing
        // listens there, and the connection attempt is refused.
        ScriptedPeer gone;
        closedPort = gone.port();
    }
    ImapReader reader;
    EXPECT_LT(reader.open("127.0.0.1", std::to_string(closedPort)).status(), -1);  // refused
    SharedString name = "stale";
    // Without a connection each of these gives exactly -1. For startIdle() and endIdle() that
    // differs from the 0 they give on an open connection that lacks the capability.
    const std::vector<std::function<int()>> calls{
        [&] { return reader.login("alice", "secret").status(); },
        [&] { return reader.selectFolder("INBOX").status(); },
        [&] { return reader.fetchMessage(1).status(); },
        [&] { return reader.fetchByUid(1).status(); },
        [&] { return reader.fetchSection(1, "1", "base64").status(); },
        [&] { return reader.fetchStructure(1).status(); },
        [&] { return reader.fetchStructureByUid(1).status(); },
        [&] { return reader.deleteMessage(1).status(); },
        [&] { return reader.undeleteByUid(1).status(); },
        [&] { return reader.searchMessages("ALL").status(); },
        [&] { return reader.sortMessages("DATE", "").status(); },
        [&] { return reader.listFolders("").status(); },
        [&] { return reader.copyMessage(1, "Archive", 0).status(); },
        [&] { return reader.closeFolder().status(); },
        [&] { return reader.startIdle(); },
        [&] { return reader.endIdle(); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << "call " << i;
    EXPECT_EQ(reader.waitIdle(1), 0);
    EXPECT_EQ(reader.nextFolderName(name), 0);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(reader.messageUid(1), 0u);
    // Closing a session that was never opened counts as success, so cleanup code need not ask
    // first.
    EXPECT_EQ(reader.closeSession(), 1);
}

// The trace goes to standard output and shows the commands as sent, except for the password in
// LOGIN.
TEST(ImapReaderTest, PasswordNeverReachesTheTrace) {
    ScriptedPeer peer;
    greet(peer)
        .expectLine("2 LOGIN \"alice\" \"s3cret-pw\"")
        .send("2 OK Logged in\r\n")
        .expectLine("3 LOGOUT")
        .send("* BYE\r\n3 OK\r\n")
        .readToEnd();
    peer.start();

    ImapReader reader;
    reader.verbose = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(openOn(reader, peer), 1);
    ASSERT_EQ(reader.login("alice", "s3cret-pw"), 1);
    static_cast<void>(reader.closeSession());
    const std::string trace = testing::internal::GetCapturedStdout();
    // These three checks prove that the trace was really written and covers the session; without
    // them the missing password would prove nothing.
    EXPECT_NE(trace.find("1 CAPABILITY\n"), std::string::npos);
    EXPECT_NE(trace.find("2 OK Logged in\n"), std::string::npos);
    EXPECT_NE(trace.find("3 LOGOUT\n"), std::string::npos);
    // Looks for the first part of the password alone, so that a trace with a shortened password
    // fails as well.
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    // Five asterisks stand for a password of nine characters, so the trace does not give away its
    // length either.
    EXPECT_NE(trace.find("2 LOGIN \"alice\" *****\n"), std::string::npos) << trace;
    EXPECT_TRUE(peer.join());
}

}  // namespace
}  // namespace vandra
