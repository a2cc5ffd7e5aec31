// The readers' results at their commit points, against a scripted server: a
// failure at each point comes back failed, naming its kind, its command and
// the server's line (the same line replyLine then shows), and a success
// names what made it safe; nothing that lacks such a point reads as one.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "ImapScript.h"
#include "base/Result.h"
#include "proto/ImapReader.h"
#include "proto/Pop3Reader.h"
#include "read/MailboxReader.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::literal;
using test::ScriptedPeer;
using test::selectFour;
using Kind = Result::Kind;
using Commit = Result::Commit;

// The POP3 server's side up to a mailbox of one message of 40 bytes.
ScriptedPeer& pop3LoggedIn(ScriptedPeer& peer) {
    // The peer plays these steps in order, so login() has to send STAT and LIST right after PASS.
    // The same peer is returned, and a caller chains its own steps after the LIST answer.
    return peer.send("+OK ready\r\n")
        .expectLine("USER alice")
        .send("+OK\r\n")
        .expectLine("PASS secret")
        .send("+OK\r\n")
        .expectLine("STAT")
        .send("+OK 1 40\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 40\r\n.\r\n");
}

std::string replyText(const MailboxReader& reader) {
    // Built from the pointer alone, so the text ends at the first zero byte of replyLine.
    return std::string(reader.replyLine.data());
}

// What the operation of a row came to, and what replyLine said after it.
struct Seen {
    // Empty when no session came about, so it has to be checked before it is read.
    std::optional<Result> result;
    std::string shown;
};

// Plays the login steps and then those of script to a new reader, and runs operation once logged
// in. Each call has its own peer and reader, so no state passes from one row to the next.
Seen runPop3(const std::function<void(ScriptedPeer&)>& script,
             const std::function<Result(Pop3Reader&)>& operation) {
    ScriptedPeer peer;
    script(pop3LoggedIn(peer));
    peer.start();
    Pop3Reader reader;
    reader.replyWaits = 2;
    Seen seen;
    // The || stops at the first step that fails. ADD_FAILURE does not leave the function, hence
    // the explicit return with an empty result.
    if (reader.open("127.0.0.1", std::to_string(peer.port())).failed() ||
        reader.login("alice", "secret").failed()) {
        ADD_FAILURE() << "no session: " << replyText(reader);
        return seen;
    }
    seen.result = operation(reader);
    // Copied before close(), so that it is what the operation itself left in replyLine.
    seen.shown = replyText(reader);
    reader.close();
    peer.join();
    return seen;
}

// The IMAP counterpart of runPop3, with a folder selected as well. Setting up the session uses the
// tags 1 to 4, so the first command of an operation carries tag 5; a command more or less in
// open(), login() or selectFolder() would shift the tag in every IMAP script here.
Seen runImap(const std::function<void(ScriptedPeer&)>& script,
             const std::function<Result(ImapReader&)>& operation) {
    ScriptedPeer peer;
    script(selectFour(peer));
    peer.start();
    ImapReader reader;
    reader.replyWaits = 2;
    Seen seen;
    if (reader.open("127.0.0.1", std::to_string(peer.port())).failed() ||
        reader.login("alice", "secret").failed() || reader.selectFolder("INBOX").failed()) {
        ADD_FAILURE() << "no session: " << replyText(reader);
        return seen;
    }
    seen.result = operation(reader);
    seen.shown = replyText(reader);
    reader.close();
    peer.join();
    return seen;
}

struct FailureRow {
    const char* name;
    // Hides which reader a row uses, so that POP3 and IMAP rows fit in one table.
    std::function<Seen()> run;
    Kind kind;
    const char* step;
    // Compared as a prefix of the Result's line, so a row may leave out the tail.
    const char* line;  // the server's line, as it came
    // The errno expected with the failure. It also decides the expected status: ECONNRESET gives
    // -ECONNRESET, and 0 gives -1.
    int error = 0;
};

TEST(ReaderCommitPointsTest, AFailureAtEachCommitPointNamesItsKindStepAndLine) {
    // Generic, so that the one lambda serves as the operation for both Pop3Reader and ImapReader.
    const auto fetch = [](auto& reader) { return reader.fetchMessage(1); };
    // Building the table only stores the lambdas; a peer is started when the loop calls run().
    const FailureRow rows[] = {
        {"RETR refused",
         [&] {
             return runPop3(
                 [](ScriptedPeer& p) { p.expectLine("RETR 1").send("-ERR no such message\r\n"); },
                 fetch);
         },
         Kind::refused, "RETR", "-ERR no such message\r\n"},
        {"TOP refused",
         [] {
             // fetchHeader(1) asks for message 1 with one line of its body, hence the two numbers
             // in TOP 1 1.
             return runPop3([](ScriptedPeer& p) { p.expectLine("TOP 1 1").send("-ERR busy\r\n"); },
                            [](Pop3Reader& r) { return r.fetchHeader(1); });
         },
         Kind::refused, "TOP", "-ERR busy\r\n"},
        {"close inside the message",
         [&] {
             return runPop3(
                 [](ScriptedPeer& p) {
                     // The yes to RETR arrives but the "." line that ends the message does not, so
                     // the kind is incomplete rather than refused. The line reported is still the
                     // answer to RETR, not the last line of text.
                     p.expectLine("RETR 1").send("+OK\r\nSubject: a\r\n\r\nhalf of it\r\n").close();
                 },
                 fetch);
         },
         Kind::incomplete, "RETR", "+OK\r\n"},
        {"connection reset at RETR",
         [&] { return runPop3([](ScriptedPeer& p) { p.expectLine("RETR 1").reset(); }, fetch); },
         Kind::lost, "RETR", "", ECONNRESET},
        {"DELE refused",
         [] {
             return runPop3([](ScriptedPeer& p) { p.expectLine("DELE 1").send("-ERR locked\r\n"); },
                            [](Pop3Reader& r) { return r.deleteMessage(1); });
         },
         Kind::refused, "DELE", "-ERR locked\r\n"},
        {"QUIT refused after a DELE",
         [] {
             return runPop3(
                 [](ScriptedPeer& p) {
                     // The DELE has to be accepted first, so that the refused QUIT is the only
                     // thing that can fail the session's end. Here the Result's line is a sentence
                     // with the server's answer inside it.
                     p.expectLine("DELE 1").send("+OK\r\n").expectLine("QUIT").send(
                         "-ERR cannot\r\n");
                 },
                 [](Pop3Reader& r) {
                     if (r.deleteMessage(1).failed()) ADD_FAILURE() << "DELE";
                     return r.closeSession();
                 });
         },
         Kind::refused, "QUIT", "QUIT was not accepted: -ERR cannot"},
        {"FETCH answered NO",
         [&] {
             return runImap(
                 [](ScriptedPeer& p) {
                     p.expectLine("5 FETCH 1 (UID FLAGS BODY[])")
                         .send("5 NO [EXPUNGEISSUED] gone\r\n");
                 },
                 fetch);
         },
         Kind::refused, "FETCH", "5 NO [EXPUNGEISSUED] gone\r\n"},
        {"FETCH answered OK without the message",
         [&] {
             return runImap(
                 [](ScriptedPeer& p) {
                     // A tagged OK alone is not enough: no untagged FETCH came before it, so there
                     // is no message to show for it.
                     p.expectLine("5 FETCH 1 (UID FLAGS BODY[])").send("5 OK done\r\n");
                 },
                 fetch);
         },
         Kind::incomplete, "FETCH", "5 OK done\r\n"},
        {"literal shorter than its size",
         [&] {
             return runImap(
                 [](ScriptedPeer& p) {
                     // The literal announces 100 bytes, but only 21 follow before the close: 12
                     // for the subject line, 2 for the empty line and 7 for the body. The line
                     // reported is the one that announced the size.
                     p.expectLine("5 FETCH 1 (UID FLAGS BODY[])")
                         .send("* 1 FETCH (UID 11 BODY[] {100}\r\nSubject: a\r\n\r\nshort\r\n")
                         .close();
                 },
                 fetch);
         },
         Kind::incomplete, "FETCH", "* 1 FETCH (UID 11 BODY[] {100}\r\n"},
        {"STORE refused",
         [] {
             return runImap(
                 [](ScriptedPeer& p) {
                     p.expectLine("5 STORE 1 +FLAGS (\\Deleted)").send("5 NO read-only\r\n");
                 },
                 [](ImapReader& r) { return r.deleteMessage(1); });
         },
         Kind::refused, "STORE", "5 NO read-only\r\n"},
        {"UID STORE refused",
         [] {
             return runImap(
                 [](ScriptedPeer& p) {
                     // Addressed by UID and not by message number; the step has to say UID STORE
                     // to tell it from the row above.
                     p.expectLine("5 UID STORE 12 +FLAGS (\\Deleted)").send("5 NO read-only\r\n");
                 },
                 [](ImapReader& r) { return r.deleteByUid(12); });
         },
         Kind::refused, "UID STORE", "5 NO read-only\r\n"},
        {"the STORE of a move refused",
         [] {
             return runImap(
                 [](ScriptedPeer& p) {
                     // The copy is already accepted when the STORE is refused. The move must still
                     // fail, and must name the STORE with tag 6, since the message also remains in
                     // the folder it came from.
                     p.expectLine("5 COPY 1 \"Archive\"")
                         .send("5 OK copied\r\n")
                         .expectLine("6 STORE 1 +FLAGS (\\Deleted)")
                         .send("6 NO read-only\r\n");
                 },
                 [](ImapReader& r) { return r.moveMessage(1, "Archive"); });
         },
         Kind::refused, "STORE", "6 NO read-only\r\n"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Seen seen = row.run();
        // Leaves the whole test when it fails, so the rows after it are not run; without it the
        // dereference below would read an empty optional.
        ASSERT_TRUE(seen.result.has_value());
        const Result& result = *seen.result;
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.kind(), row.kind) << result;
        EXPECT_EQ(result.step(), row.step);
        // Position 0 means that the line starts with the row's text; a match further in would not
        // do.
        EXPECT_EQ(result.serverLine().find(row.line), 0u) << result.serverLine();
        EXPECT_EQ(result.error(), row.error);
        EXPECT_EQ(result.status(), row.error != 0 ? -row.error : -1);
        // One channel: what the program shows is the Result's line.
        EXPECT_EQ(seen.shown, result.serverLine());
    }
}

TEST(ReaderCommitPointsTest, ASuccessNamesWhatMadeItSafe) {
    ScriptedPeer pop3;
    // The text sent for RETR is 22 bytes although STAT and LIST said 40, and it still has to count
    // as readToSize: the "." line ends the message, not the listed size.
    pop3LoggedIn(pop3)
        .expectLine("RETR 1")
        .send("+OK\r\nSubject: one\r\n\r\nbody\r\n.\r\n")
        .expectLine("DELE 1")
        .send("+OK marked\r\n")
        .expectLine("QUIT")
        .send("+OK bye\r\n");
    pop3.start();
    Pop3Reader reader;
    ASSERT_TRUE(reader.open("127.0.0.1", std::to_string(pop3.port())).succeeded());
    const Result login = reader.login("alice", "secret");
    ASSERT_TRUE(login.succeeded()) << login;
    EXPECT_EQ(login.commit(), Commit::serverAccepted);
    const Result fetched = reader.fetchMessage(1);
    EXPECT_EQ(fetched.commit(), Commit::readToSize) << fetched;
    const Result deleted = reader.deleteMessage(1);
    EXPECT_EQ(deleted.commit(), Commit::serverAccepted) << deleted;
    // The Result keeps the server's line whole, with its CR LF.
    EXPECT_EQ(deleted.serverLine(), "+OK marked\r\n");
    // The deletions take effect at the QUIT that follows every DELE answered yes.
    const Result ended = reader.closeSession();
    EXPECT_EQ(ended.commit(), Commit::everyAnswered) << ended;
    EXPECT_TRUE(pop3.join());

    // Without MOVE on the server a move is COPY and STORE, each answered OK.
    ScriptedPeer imap;
    // The tags go on from the session's setup: 5 and 6 belong to the move, 7 to the fetch that
    // follows it.
    selectFour(imap)
        .expectLine("5 COPY 2 \"Archive\"")
        .send("5 OK copied\r\n")
        .expectLine("6 STORE 2 +FLAGS (\\Deleted)")
        .send("6 OK stored\r\n")
        .expectLine("7 FETCH 1 (UID FLAGS BODY[])")
        .send("* 1 FETCH (UID 11 BODY[] " + literal("Subject: a\r\n\r\nb\r\n") +
              ")\r\n7 OK done\r\n");
    imap.start();
    ImapReader client;
    ASSERT_TRUE(client.open("127.0.0.1", std::to_string(imap.port())).succeeded());
    ASSERT_TRUE(client.login("alice", "secret").succeeded());
    ASSERT_TRUE(client.selectFolder("INBOX").succeeded());
    // Two commands stand behind this one call, so its commit is everyAnswered, where a single DELE
    // gives serverAccepted.
    const Result moved = client.moveMessage(2, "Archive");
    EXPECT_EQ(moved.commit(), Commit::everyAnswered) << moved;
    const Result read = client.fetchMessage(1);
    EXPECT_EQ(read.commit(), Commit::readToSize) << read;
    EXPECT_EQ(client.subject, "a");
    client.close();
    EXPECT_TRUE(imap.join());
}

// A reader with none of the operations of its own.
class BareReader : public MailboxReader {};

TEST(ReaderCommitPointsTest, NothingWithoutACommitPointReadsAsSuccess) {
    BareReader bare;
    // The list is built in full before the first check, so all eight calls are made on the same
    // reader, which was never connected.
    for (const Result& result :
         {bare.open("127.0.0.1", "110"), bare.login("alice", "secret"), bare.fetchMessage(1),
          bare.fetchHeader(1), bare.deleteMessage(1), bare.undeleteMessage(1),
          bare.selectFolder("INBOX"), bare.sortMessages("DATE", "")}) {
        // A neutral Result counts as failed even though its status is 0, so a caller cannot tell
        // failure by a negative status alone.
        EXPECT_TRUE(result.failed()) << result.step();
        EXPECT_EQ(result.kind(), Kind::neutral) << result.step();
        // The status the run prints for an operation the reader does not have.
        EXPECT_EQ(result.status(), 0) << result.step();
    }

    // A greeting that is neither yes nor no.
    ScriptedPeer odd;
    // The greeting is read inside open(), so this line alone settles the result, before any login.
    odd.send("hello there\r\n");
    odd.start();
    Pop3Reader reader;
    const Result greeted = reader.open("127.0.0.1", std::to_string(odd.port()));
    EXPECT_TRUE(greeted.failed());
    EXPECT_EQ(greeted.kind(), Kind::neutral);
    EXPECT_EQ(greeted.step(), "greeting");
    EXPECT_EQ(greeted.serverLine(), "hello there\r\n");
    reader.close();
    odd.join();

    // Without SORT the messages are not sorted: no success either.
    const Seen unsorted = runImap([](ScriptedPeer&) {},
                                  [](ImapReader& r) {
                                      // Keeps what sortMessages prints to stderr out of the test's
                                      // output. The capture has to be ended before the lambda
                                      // returns, which is why the Result is held in a variable.
                                      testing::internal::CaptureStderr();
                                      Result sorted = r.sortMessages("DATE", "");
                                      testing::internal::GetCapturedStderr();
                                      return sorted;
                                  });
    ASSERT_TRUE(unsorted.result.has_value());
    EXPECT_EQ(unsorted.result->kind(), Kind::neutral);
    EXPECT_EQ(unsorted.result->status(), 0);
}

}  // namespace
}  // namespace vandra
