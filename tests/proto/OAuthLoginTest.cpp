// OAuth logins of the four clients, played against scripted servers on
// loopback that record every byte the client sent: the initial response on
// the command line or after the server's empty challenge, the error
// challenge answered with the dummy response, its words in the status, and
// the token never in the trace.
#include <gtest/gtest.h>

#include <string>

#include "proto/ImapAppender.h"
#include "proto/ImapReader.h"
#include "proto/OAuthLogin.h"
#include "proto/Pop3Reader.h"
#include "proto/SmtpScript.h"
#include "proto/SmtpSender.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::commands;
using test::ScriptedPeer;
using test::serve;
using Kind = OAuthMechanism::Kind;

// {"status":"invalid_token","scope":"mail"}
const char kRefusal[] = "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=";

// The expected OAUTHBEARER response holds the port, so it can be built only for a given peer. The
// literal is broken before "auth" because a hex escape takes in the hex digits that follow it:
// "\x01auth" would begin with the single character \x1a. "host" and "port" begin with no hex digit
// and can follow directly.
std::string bearer(const ScriptedPeer& peer, const std::string& token) {
    return OAuthLogin::base64(
        "n,a=me@example.org,\x01host=127.0.0.1\x01port=" + std::to_string(peer.port()) +
        "\x01"
        "auth=Bearer " +
        token + "\x01\x01");
}

// XOAUTH2 carries neither host nor port, so this needs no peer. The literal is split before "auth"
// for the same reason as in bearer.
std::string xoauth2(const std::string& token) {
    return OAuthLogin::base64(
        "user=me@example.org\x01"
        "auth=Bearer " +
        token + "\x01\x01");
}

// Each row is a whole session of open, login and closeSession, after which the recorded bytes are
// compared with a transcript rebuilt from the row. The login gives 1 when accepted, -1 when
// refused and 0 when the mechanism asked for is not offered.
TEST(OAuthLoginTest, SmtpSendsTheTokenAndEndsARefusalAsTheStandardSays) {
    // Base64 makes four characters of three bytes, so the 600 token bytes alone become 800, past
    // the 512 at which the response no longer goes on the AUTH line.
    const std::string longToken(600, 'L');
    const struct {
        const char* name;
        const char* advertised;
        Kind asked;
        std::string token;
        int result;
        std::string status;
    } cases[] = {
        // No LOGIN or PLAIN: OAUTHBEARER, its initial response on the line.
        {"chosen", "250 AUTH OAUTHBEARER XOAUTH2\r\n", Kind::none, "good", 1, "235 welcome"},
        {"refused", "250 AUTH OAUTHBEARER\r\n", Kind::none, "old", -1,
         "535 5.7.8 no; the server's error: status invalid_token, scope mail"},
        {"xoauth2", "250 AUTH PLAIN XOAUTH2\r\n", Kind::xoauth2, "old", -1,
         "535 5.7.8 no; the server's error: status invalid_token, scope mail"},
        // Beyond 512 bytes the response waits for the server's empty challenge.
        {"long", "250 AUTH OAUTHBEARER\r\n", Kind::oauthBearer, longToken, 1, "235 welcome"},
        // Asked for, not offered: nothing is sent.
        {"absent", "250 AUTH PLAIN LOGIN OAUTHBEARER\r\n", Kind::xoauth2, "good", 0,
         "the server does not offer XOAUTH2"},
        // A server that challenges again after the dummy response is cancelled.
        {"again", "250 AUTH OAUTHBEARER\r\n", Kind::oauthBearer, "loop", -1,
         "501 cancelled; the server's error: status invalid_token, scope mail"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        // Built after the peer because the OAUTHBEARER form contains its port. The handler below
        // captures it by reference, so it must stay alive until the peer is joined.
        const std::string first =
            c.asked == Kind::xoauth2 ? xoauth2(c.token) : bearer(peer, c.token);
        const std::string token = c.token;
        // The handler turns one client line into the server's answer, and the token decides the
        // outcome: "old" is refused, "loop" is refused and then challenged again, and the others
        // are welcomed.
        serve(peer, c.advertised, [&first, token](const std::string& line) -> std::string {
            if (line == "AUTH OAUTHBEARER") return "334 \r\n";
            // The response is accepted on the AUTH line or alone on a line of its own, the second
            // being what follows the empty challenge. The transcript check at the end tells which
            // of the two the client used.
            if (line == "AUTH OAUTHBEARER " + first || line == "AUTH XOAUTH2 " + first ||
                line == first) {
                return token == "old" || token == "loop" ? std::string("334 ") + kRefusal + "\r\n"
                                                         : "235 welcome\r\n";
            }
            // These are the two dummy responses, one per mechanism. They end the exchange with 535
            // for "old", while "loop" gets the same challenge once more.
            if (line == "AQ==" || line.empty()) {
                return token == "loop" ? std::string("334 ") + kRefusal + "\r\n"
                                       : "535 5.7.8 no\r\n";
            }
            // A lone "*" is how a SASL client cancels an exchange.
            if (line == "*") return "501 cancelled\r\n";
            return "";
        });
        peer.start();
        SmtpSender sender;
        sender.sasl = c.asked;
        sender.verbose = 1;
        ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1) << c.name;
        // Capturing starts after open, so the trace holds the login's lines and not those of the
        // connection.
        testing::internal::CaptureStdout();
        const int result = sender.login("me@example.org", SharedString(c.token)).status();
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(sender.status, c.status) << c.name;
        // A result of 0 means that AUTH was never sent, so there is no failed or finished step to
        // name.
        if (c.result != 0) {
            EXPECT_EQ(sender.step, "AUTH") << c.name;
        }
        // The encoded response must be missing as well as the plain token, since anyone can turn
        // base64 back into the token.
        EXPECT_EQ(trace.find(first), std::string::npos) << c.name << trace;
        EXPECT_EQ(trace.find(c.token), std::string::npos) << c.name << trace;
        sender.closeSession();
        ASSERT_TRUE(peer.join()) << c.name;

        const std::string name = c.asked == Kind::xoauth2 ? "XOAUTH2" : "OAUTHBEARER";
        // The transcript grows in the order of the wire. For the "again" row it becomes EHLO, AUTH
        // with the response, the dummy response, "*" and QUIT; for the "absent" row just EHLO and
        // QUIT.
        std::string expected = "EHLO NAME\r\n";
        if (c.token == longToken) {
            expected += "AUTH OAUTHBEARER\r\n" + first + "\r\n";
        } else if (c.result != 0) {
            expected += "AUTH " + name + " " + first + "\r\n";
        }
        // The dummy response differs by mechanism: XOAUTH2 sends an empty line, OAUTHBEARER a
        // short encoded one.
        if (c.token == "old" || c.token == "loop")
            expected += c.asked == Kind::xoauth2 ? "\r\n" : "AQ==\r\n";
        if (c.token == "loop") expected += "*\r\n";
        // QUIT is expected in each row, so a refused or cancelled login must leave the session in
        // step and able to end in order.
        EXPECT_EQ(commands(peer.received()), expected + "QUIT\r\n") << c.name;
    }
}

TEST(OAuthLoginTest, ImapReaderAuthenticatesWithOrWithoutTheInitialResponse) {
    // With SASL-IR the response goes with the command, and the next command
    // takes the next tag.
    {
        ScriptedPeer peer;
        // No mechanism is set on the reader here. LOGINDISABLED rules out the password login, and
        // that makes it take the OAuth mechanism on offer.
        peer.send("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=OAUTHBEARER] hi\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=OAUTHBEARER\r\n1 OK\r\n")
            .expectLine("2 AUTHENTICATE OAUTHBEARER " + bearer(peer, "good"))
            .send("* CAPABILITY IMAP4rev1 IDLE\r\n2 OK Logged in\r\n")
            .expectLine("3 LOGOUT")
            .send("* BYE\r\n3 OK bye\r\n")
            .close();
        peer.start();
        ImapReader reader;
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_EQ(reader.login("me@example.org", "good"), 1);
        EXPECT_TRUE(reader.isLoggedIn());
        // IDLE appears nowhere but in the capabilities sent along with the AUTHENTICATE reply, so
        // this holds only if the reader takes those in as well.
        EXPECT_TRUE(reader.canIdle());
        static_cast<void>(reader.closeSession());
        ASSERT_TRUE(peer.join());
    }
    // Without it the response follows the "+", and a refusal's challenge is
    // answered with the empty line XOAUTH2 wants.
    {
        ScriptedPeer peer;
        peer.send("* OK hi\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2\r\n1 OK\r\n")
            .expectLine("2 AUTHENTICATE XOAUTH2")
            .send("+ \r\n")
            .expectLine(xoauth2("old"))
            .send(std::string("+ ") + kRefusal + "\r\n")
            .expectLine("")
            .send("2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
            .close();
        peer.start();
        ImapReader reader;
        // Set explicitly because this server does not disable password logins, and with one
        // possible the reader would not turn to OAuth by itself.
        reader.sasl = Kind::xoauth2;
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_EQ(reader.login("me@example.org", "old"), -1);
        EXPECT_FALSE(reader.isLoggedIn());
        // The tagged NO line stays first, and the words decoded from the earlier challenge are
        // added behind it.
        EXPECT_EQ(std::string(reader.replyLine.data()),
                  "2 NO [AUTHENTICATIONFAILED] Authentication failed.; the server's error: "
                  "status invalid_token, scope mail");
        ASSERT_TRUE(peer.join());
    }
    // A token too long for the command goes after the "+", SASL-IR or not.
    {
        // 7000 token bytes come to more than 9300 characters in base64.
        const std::string token(7000, 'L');
        ScriptedPeer peer;
        peer.send("* OK hi\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER LOGINDISABLED\r\n1 OK\r\n")
            .expectLine("2 AUTHENTICATE OAUTHBEARER")
            .send("+ \r\n")
            .expectLine(bearer(peer, token))
            .send("2 OK Logged in\r\n")
            .close();
        peer.start();
        ImapReader reader;
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_EQ(reader.login("me@example.org", SharedString(token)), 1);
        ASSERT_TRUE(peer.join());
    }
    // A server that goes away in the middle is no login.
    {
        ScriptedPeer peer;
        // The client's AUTHENTICATE line is read without being checked, and the connection then
        // closes with no tagged reply.
        peer.send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] hi\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER\r\n1 OK\r\n")
            .readLine()
            .close();
        peer.start();
        ImapReader reader;
        reader.sasl = Kind::oauthBearer;
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_LT(reader.login("me@example.org", "good").status(), 0);
        EXPECT_FALSE(reader.isLoggedIn());
        // The text names the lost connection, so no earlier reply of the server is left standing
        // as if it were the answer.
        EXPECT_EQ(std::string(reader.replyLine.data()), "connection closed by the server");
        ASSERT_TRUE(peer.join());
    }
}

// With both mechanisms offered, the one asked for is taken, although OAUTHBEARER comes first in
// the list.
TEST(OAuthLoginTest, ImapAppenderAuthenticatesBeforeItStores) {
    ScriptedPeer peer;
    peer.send("* OK hi\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER AUTH=XOAUTH2\r\n1 OK\r\n")
        .expectLine("2 AUTHENTICATE XOAUTH2 " + xoauth2("good"))
        .send("2 OK Logged in\r\n")
        .expectLine("3 LOGOUT")
        .send("* BYE\r\n3 OK bye\r\n")
        .close();
    peer.start();
    ImapAppender appender;
    appender.sasl = Kind::xoauth2;
    ASSERT_EQ(appender.open("127.0.0.1", std::to_string(peer.port())), 1);
    EXPECT_EQ(appender.login("me@example.org", "good"), 1);
    // CAPABILITY took tag 1 and AUTHENTICATE tag 2, so the LOGOUT that follows must go out with 3.
    EXPECT_EQ(appender.lastTag(), 2u);
    appender.closeSession();
    ASSERT_TRUE(peer.join());
}

// The response for "good" is 38 bytes, 52 in base64, and fits the line behind "AUTH XOAUTH2 ".
// With 200 token bytes it is 234 bytes, 312 in base64, so the command goes alone and the response
// waits for the "+".
TEST(OAuthLoginTest, Pop3AuthKeepsTheCommandWithin255Bytes) {
    const std::string longToken(200, 'L');
    const struct {
        Kind kind;
        std::string token;
        std::string first;  // what the client sends for the token ("" when it waits)
        int result;
        std::string reply;
    } cases[] = {
        {Kind::xoauth2, "good", "AUTH XOAUTH2 " + xoauth2("good"), 1, "+OK 0 0"},
        {Kind::xoauth2, longToken, "AUTH XOAUTH2", 1, "+OK 0 0"},
        {Kind::oauthBearer, "old", "", -1,
         "-ERR [AUTH] Authentication failed.; the server's error: status invalid_token, scope "
         "mail"},
        // A server that goes away in the middle is no login.
        {Kind::xoauth2, "gone", "AUTH XOAUTH2 " + xoauth2("gone"), -1,
         "connection closed by the server"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        // The OAUTHBEARER response depends on the peer's port, which the table cannot know; that
        // row leaves first empty and the expected line is put together here.
        const std::string response =
            c.kind == Kind::xoauth2 ? xoauth2(c.token) : bearer(peer, c.token);
        peer.send("+OK ready\r\n");
        if (c.kind == Kind::oauthBearer) {
            peer.expectLine("AUTH OAUTHBEARER " + response)
                .send(std::string("+ ") + kRefusal + "\r\n")
                .expectLine("AQ==")
                .send("-ERR [AUTH] Authentication failed.\r\n");
        } else {
            // The bare command marks the row whose response has to wait for the server's "+".
            if (c.first == "AUTH XOAUTH2") {
                peer.expectLine(c.first).send("+ \r\n").expectLine(response);
            } else {
                peer.expectLine(c.first);
            }
            // For "gone" the script ends after the AUTH line, so the close is the only answer. The
            // others go on to STAT, and its count of 0 means that no LIST follows.
            if (c.token != "gone")
                peer.send("+OK Logged in.\r\n").expectLine("STAT").send("+OK 0 0\r\n");
        }
        peer.close();
        peer.start();
        Pop3Reader reader;
        // The mechanism is asked for in each row and tried without a query for what the server
        // offers, as the scripts have no such command.
        reader.sasl = c.kind;
        ASSERT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_EQ(reader.login("me@example.org", SharedString(c.token)), c.result);
        // The reader keeps a server line with its line ending, which is taken off so that the
        // table can hold bare text.
        std::string reply(reader.replyLine.data());
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
        // After a successful login the reply is the one to STAT, the last command sent, and not
        // the one to AUTH.
        EXPECT_EQ(reply, c.reply);
        ASSERT_TRUE(peer.join());
    }
}

}  // namespace
}  // namespace vandra
