// Addresses beyond ASCII on the wire: as UTF-8 with SMTPUTF8 to a server that
// offers it, as A-labels to one that does not, and a local part beyond ASCII
// refused there before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/PointerQueue.h"
#include "proto/SmtpScript.h"
#include "proto/SmtpSender.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::commands;
using test::ScriptedPeer;
using test::serve;

const char kWithUtf8[] = "250-test\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";
const char kWithoutUtf8[] = "250-test\r\n250 8BITMIME\r\n";

class FixedSender : public SmtpSender {
protected:
    std::time_t currentTime() const override { return 959766187; }  // 2000-05-31 09:43:07 UTC
    long processClock() const override { return 7; }
    long nextRandom() override { return 42; }
};

struct Sent {
    int result;
    std::string status;
    std::string step;
    std::string received;
};

Sent send(const std::string& ehlo, const std::string& from, const std::string& to,
          const std::string& replyTo = "", const std::string& subject = "Hi") {
    ScriptedPeer peer;
    serve(peer, ehlo);
    peer.start();
    FixedSender sender;
    const std::string body = "Hello\r\n";
    Sent sent{};
    if (sender.open("127.0.0.1", std::to_string(peer.port())) != 1) {
        sent.status = "no connection: " + sender.status;
        return sent;
    }
    sent.result = sender
                      .sendWithStrings(from, replyTo, to, subject, body.data(),
                                       static_cast<int>(body.size()), "", "", "", "")
                      .status();
    sent.status = sender.status;
    sent.step = sender.step;
    sender.closeSession();
    if (!peer.join()) sent.status += " (the scripted server failed)";
    sent.received = peer.received();
    return sent;
}

class SmtpUtf8Test : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

TEST_F(SmtpUtf8Test, EnvelopeAddressesTakeTheFormTheServerOffers) {
    const struct {
        const char* what;
        const char* ehlo;
        std::string from;
        std::string to;
        std::string envelope;
    } cases[] = {
        {"UTF-8 offered", kWithUtf8, "Jörg <jörg@bücher.example>",
         "anna@münchen.example, bob@example.net",
         "MAIL FROM:<jörg@bücher.example> SMTPUTF8\r\n"
         "RCPT TO:<anna@münchen.example>\r\n"
         "RCPT TO:<bob@example.net>\r\n"},
        {"UTF-8 offered, only a recipient beyond ASCII", kWithUtf8, "me@example.org",
         "jörg@example.net",
         "MAIL FROM:<me@example.org> SMTPUTF8\r\n"
         "RCPT TO:<jörg@example.net>\r\n"},
        // A message that needs no UTF-8 does not ask for it.
        {"UTF-8 offered, ASCII addresses", kWithUtf8, "Jörg <joerg@example.org>",
         "anna@example.net",
         "MAIL FROM:<joerg@example.org>\r\n"
         "RCPT TO:<anna@example.net>\r\n"},
        {"no UTF-8", kWithoutUtf8, "Jörg <joerg@bücher.example>",
         "anna@münchen.example, bob@xn--bcher-kva.example",
         "MAIL FROM:<joerg@xn--bcher-kva.example>\r\n"
         "RCPT TO:<anna@xn--mnchen-3ya.example>\r\n"
         "RCPT TO:<bob@xn--bcher-kva.example>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Sent sent = send(c.ehlo, c.from, c.to);
        EXPECT_EQ(sent.result, 1) << sent.status;
        EXPECT_EQ(commands(sent.received),
                  "EHLO NAME\r\n" + c.envelope + "DATA\r\n<message>\r\nQUIT\r\n");
    }
}

TEST_F(SmtpUtf8Test, HeadersAreUtf8WithSmtpUtf8AndALabelsWithout) {
    const std::string from = "Jörg Müller <jörg@bücher.example>";
    const std::string to = "\"Anna, Ä.\" <anna@münchen.example>";
    const std::string replyTo = "Büro <buero@bücher.example>";
    Sent sent = send(kWithUtf8, from, to, replyTo, "Grüße");
    ASSERT_EQ(sent.result, 1) << sent.status;
    const std::string utf8 = sent.received;
    EXPECT_NE(utf8.find("\r\nDATA\r\n"
                        "To: \"Anna, Ä.\" <anna@münchen.example>\r\n"
                        "From: Jörg Müller <jörg@bücher.example>\r\n"
                        "Reply-To: Büro <buero@bücher.example>\r\n"),
              std::string::npos)
        << utf8;
    EXPECT_NE(utf8.find("\r\nSubject: Grüße\r\n"), std::string::npos) << utf8;

    sent = send(kWithoutUtf8, "Jörg Müller <joerg@bücher.example>", to, replyTo, "Grüße");
    ASSERT_EQ(sent.result, 1) << sent.status;
    const std::string ascii = sent.received;
    EXPECT_NE(ascii.find("\r\nDATA\r\n"
                         "To: =?utf-8?q?Anna=2C_=C3=84=2E?= <anna@xn--mnchen-3ya.example>\r\n"
                         "From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@xn--bcher-kva.example>\r\n"
                         "Reply-To: =?utf-8?q?B=C3=BCro?= <buero@xn--bcher-kva.example>\r\n"),
              std::string::npos)
        << ascii;
    EXPECT_NE(ascii.find("\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"), std::string::npos)
        << ascii;
}

// The list server's sends (one list each for To, Cc and Bcc) take the same forms.
TEST_F(SmtpUtf8Test, RecipientListsTakeTheSameForms) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "UTF-8 offered" : "no UTF-8");
        ScriptedPeer peer;
        serve(peer, offered ? kWithUtf8 : kWithoutUtf8);
        peer.start();
        FixedSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
        PointerQueue<SharedString> to, cc, bcc;
        to.pushBack("Anna <anna@münchen.example>");
        bcc.pushBack("bob@bücher.example");
        EXPECT_EQ(
            sender.sendWithLists("list@example.org", "", to, "Hi", "x\r\n", 3, "", cc, bcc, ""), 1)
            << sender.status;
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(commands(peer.received()),
                  offered ? "EHLO NAME\r\nMAIL FROM:<list@example.org> SMTPUTF8\r\n"
                            "RCPT TO:<anna@münchen.example>\r\n"
                            "RCPT TO:<bob@bücher.example>\r\n"
                            "DATA\r\n<message>\r\nRSET\r\nQUIT\r\n"
                          : "EHLO NAME\r\nMAIL FROM:<list@example.org>\r\n"
                            "RCPT TO:<anna@xn--mnchen-3ya.example>\r\n"
                            "RCPT TO:<bob@xn--bcher-kva.example>\r\n"
                            "DATA\r\n<message>\r\nRSET\r\nQUIT\r\n");
        const std::string toLine = offered ? "\r\nTo: Anna <anna@münchen.example>\r\n"
                                           : "\r\nTo: Anna <anna@xn--mnchen-3ya.example>\r\n";
        EXPECT_NE(peer.received().find(toLine), std::string::npos) << peer.received();
    }
}

// What this server cannot take is refused before MAIL FROM: the server hears
// the greeting and the goodbye, nothing of the message.
TEST_F(SmtpUtf8Test, AddressesTheServerCannotTakeSendNothing) {
    const struct {
        const char* ehlo;
        std::string from;
        std::string to;
        std::string replyTo;
        std::string status;
    } cases[] = {
        {kWithoutUtf8, "jörg@example.org", "anna@example.net", "",
         "the address 'jörg@example.org' has a local part beyond ASCII, which needs a server "
         "that offers SMTPUTF8"},
        {kWithoutUtf8, "me@example.org", "anna@example.net, jörg@bücher.example", "",
         "the address 'jörg@bücher.example' has a local part beyond ASCII, which needs a "
         "server that offers SMTPUTF8"},
        {kWithoutUtf8, "me@example.org", "anna@example.net", "Jörg <jörg@example.org>",
         "the address 'jörg@example.org' has a local part beyond ASCII, which needs a server "
         "that offers SMTPUTF8"},
        {kWithoutUtf8, "me@example.org", "anna@☃.example", "",
         "the domain '☃.example' has no A-label form (string contains a disallowed character)"},
        {kWithUtf8, "me@example.org", "j\xf6rg@example.net", "",
         "the address 'j\xf6rg@example.net' is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const Sent sent = send(c.ehlo, c.from, c.to, c.replyTo);
        EXPECT_EQ(sent.result, -1);
        EXPECT_EQ(sent.status, c.status);
        EXPECT_EQ(sent.step, "MAIL FROM");
        EXPECT_EQ(commands(sent.received), "EHLO NAME\r\nQUIT\r\n");
    }
}

}  // namespace
}  // namespace vandra
