// "-rm" over the real readers against a scripted server that fails at one
// commit point of a one-message mailbox: whatever failed (the fetch refused,
// cut short, or shorter than its size; the deletion refused; a file that
// cannot be written), the run ends with 1, says why, and the message is not
// deleted: no deletion goes out for it, or the server refused the one that did.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Pop3Script.h"
#include "ReceiveRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::Outcome;
using test::runReceive;
using test::ScriptedPeer;
using test::TempDir;

// Fifty-one bytes with its line ends. The listings take the size from this string, so the STAT
// answer reads "+OK 1 51" and changing the text keeps them right.
const std::string kMessage = "From: dave@example.test\r\nSubject: one\r\n\r\nthe body\r\n";

ScriptedPeer& pop3Listed(ScriptedPeer& peer) {
    const std::string size = std::to_string(kMessage.size());
    return test::pop3Listed(peer, "+OK 1 " + size + "\r\n", "+OK\r\n1 " + size + "\r\n.\r\n");
}

// Plays the session up to the size table. An IMAP answer repeats the tag of its command, so this
// fixes the numbering: 1 to 4 are used up here and the rows go on with 5. One more command in the
// client's login would shift the later tags.
ScriptedPeer& imapSelected(ScriptedPeer& peer) {
    return peer.send("* OK ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\n1 OK done\r\n")
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 OK done\r\n")
        .expectLine("3 SELECT \"INBOX\"")
        .send("* 1 EXISTS\r\n3 OK done\r\n")
        .readLine()  // the UID and size table
        .send("* 1 FETCH (UID 11 RFC822.SIZE " + std::to_string(kMessage.size()) +
              " FLAGS ())\r\n4 OK done\r\n");
}

// The answer to command 5, the fetch. The count in braces tells the client where the message ends,
// {51} for kMessage, so it is taken from the text and not written out.
std::string imapMessage(const std::string& text) {
    return "* 1 FETCH (UID 11 FLAGS () BODY[] {" + std::to_string(text.size()) + "}\r\n" + text +
           ")\r\n5 OK done\r\n";
}

struct Row {
    const char* name;
    bool imap;
    std::function<void(ScriptedPeer&)> script;  // after the login
    std::vector<std::string> options;           // beside "-rm -q"
    const char* said;                           // in the error output
    bool deletionSent;                          // a deletion went out, and the server refused it
};

TEST(ReceiveCommitPointsTest, WithRemoveAFailureAtAnyCommitPointKeepsTheMessage) {
    const Row rows[] = {
        {"RETR refused",
         false,
         [](ScriptedPeer& p) {
             p.expectLine("RETR 1")
                 .send("-ERR [SYS/TEMP] storage unavailable\r\n")
                 .expectLine("QUIT")
                 .send("+OK\r\n");
         },
         {},
         "Could not retrieve message (1/1), error= -1",
         false},
        {"close inside the message",
         false,
         [](ScriptedPeer& p) {
             // The answer stops after one header line, before the line with a single dot that ends
             // a POP3 message; that is how the client can tell it is incomplete. With the
             // connection gone, no QUIT is awaited.
             p.expectLine("RETR 1").send("+OK\r\nFrom: dave@example.test\r\n").close();
         },
         {},
         "Could not retrieve message (1/1), error= -1",
         false},
        {"DELE refused",
         false,
         [](ScriptedPeer& p) {
             p.expectLine("RETR 1")
                 .send("+OK\r\n" + kMessage + ".\r\n")
                 .expectLine("DELE 1")
                 .send("-ERR locked\r\n")
                 .expectLine("QUIT")
                 .send("+OK\r\n");
         },
         {},
         "Could not delete message, error= -1",
         true},
        {"append that cannot be written",
         false,
         [](ScriptedPeer& p) {
             // QUIT straight after the message is the point: the download succeeded, and a DELE in
             // between would not fit the script.
             p.expectLine("RETR 1")
                 .send("+OK\r\n" + kMessage + ".\r\n")
                 .expectLine("QUIT")
                 .send("+OK\r\n");
         },
         {"-file:below-a-file/box"},
         "WARNING: message #1 was not deleted",
         false},
        {"literal shorter than its size",
         true,
         [](ScriptedPeer& p) {
             // The literal announces 400 bytes and brings 51, so 349 are missing at the close.
             // Taking what came for the whole message would let the deletion go ahead.
             p.expectLine("5 UID FETCH 11 (UID FLAGS BODY[])")
                 .send("* 1 FETCH (UID 11 FLAGS () BODY[] {400}\r\n" + kMessage)
                 .close();
         },
         {},
         "Could not retrieve message (1/11), error= -1",
         false},
        {"STORE refused",
         true,
         [](ScriptedPeer& p) {
             // The fetch succeeds, so the deletion does go out and only the server's NO keeps the
             // message.
             p.expectLine("5 UID FETCH 11 (UID FLAGS BODY[])")
                 .send(imapMessage(kMessage))
                 .expectLine("6 UID STORE 11 +FLAGS (\\Deleted)")
                 .send("6 NO read-only\r\n")
                 .expectLine("7 LOGOUT")
                 .send("* BYE\r\n7 OK done\r\n");
         },
         {},
         "Could not delete message, error= -1",
         true},
        {"attachment file that cannot be written",
         true,
         [](ScriptedPeer& p) {
             // The message needs a part with a file name, so that "-extract" has a file to write.
             // The size table still lists 51 bytes; the literal's count is that of this longer
             // text.
             const std::string withPart =
                 "From: dave@example.test\r\nSubject: part\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                 "Content-Type: text/plain\r\n\r\ntext\r\n--b\r\n"
                 "Content-Type: application/octet-stream; name=data.bin\r\n"
                 "Content-Disposition: attachment; filename=data.bin\r\n\r\nbytes\r\n--b--\r\n";
             p.expectLine("5 UID FETCH 11 (UID FLAGS BODY[])")
                 .send(imapMessage(withPart))
                 .expectLine("6 LOGOUT")
                 .send("* BYE\r\n6 OK done\r\n");
         },
         {"-extract:below-a-file/parts"},
         "WARNING: message #1 was not deleted",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("below-a-file", "x");  // nothing can be made below a regular file
        ScriptedPeer peer;
        ScriptedPeer& loggedIn = row.imap ? imapSelected(peer) : pop3Listed(peer);
        row.script(loggedIn);
        peer.start();

        std::vector<std::string> options{"-user:alice", "-pass:secret", "-rm", "-q"};
        if (row.imap) options.insert(options.begin(), "-imap");
        for (const std::string& option : row.options) {
            // The name up to the colon stays and the rest becomes a path in the temporary
            // directory, so "-file:below-a-file/box" points below the regular file written above.
            // An option without a colon would be turned into a path as a whole.
            const std::size_t colon = option.find(':');
            options.push_back(option.substr(0, colon + 1) + dir.file(option.substr(colon + 1)));
        }
        const Outcome r = runReceive(options, [&](Settings& settings, Clients& clients) {
            (row.imap ? settings.imapHost : settings.pop3Host) = "127.0.0.1";
            (row.imap ? settings.imapPort : settings.pop3Port) = std::to_string(peer.port());
            clients.pop3Reader.replyWaits = 5;
            clients.imapReader.replyWaits = 5;
        });
        // A script left unfinished fails here, so a client that skips the closing QUIT or LOGOUT
        // is caught too.
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Deleted message"), std::string::npos) << r.out;
        const std::string& sent = peer.received();
        const bool deletion = sent.find("DELE 1") != std::string::npos ||
                              sent.find("STORE 11 +FLAGS") != std::string::npos;
        // Checked both ways: in the two rows with a refused deletion the command must have gone
        // out, in the other five it must not.
        EXPECT_EQ(deletion, row.deletionSent) << sent;
    }
}

}  // namespace
}  // namespace vandra
