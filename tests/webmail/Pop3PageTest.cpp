// The POP3 pages against a scripted server: what the forms carry of the
// messages' unique ids when the server's UIDL answer is odd, hostile or
// refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CgiFixture.h"
#include "support/ContainsAll.h"
#include "support/ScriptedPeer.h"
#include "webmail/WebMailDriver.h"

namespace vandra::test {
namespace {

class Pop3PageTest : public CgiFixture {
protected:
    // Greeting to the UIDL answer of a mailbox of two messages.
    ScriptedPeer& mailboxOfTwo(const std::string& uidlAnswer) {
        peer.emplace();
        return peer->send("+OK ready\r\n")
            .expectLine("USER alice")
            .send("+OK\r\n")
            .expectLine("PASS secret")
            .send("+OK logged in\r\n")
            .expectLine("STAT")
            .send("+OK 2 200\r\n")
            .expectLine("LIST")
            .send("+OK\r\n1 120\r\n2 80\r\n.\r\n")
            .expectLine("UIDL")
            .send(uidlAnswer);
    }
    // The header-only fetches of the list page (newest first), then QUIT.
    void listRows() {
        for (const char* number : {"2", "1"}) {
            peer->expectLine(std::string("TOP ") + number + " 1")
                .send(std::string("+OK\r\nSubject: Message ") + number + "\r\n\r\n.\r\n");
        }
        peer->expectLine("QUIT").send("+OK\r\n");
    }

    // The page of a request (words as the web server passes them); uniqueId
    // is what the post's vandra_uidl carried.
    std::string page(const std::string& request, const std::string& uniqueId = "") {
        peer->start();
        settings.reset();
        WebMailSession::current().release();
        EXPECT_EQ(decode({"-cgi:-user:alice&-pass:secret&-html" + request}), 1);
        WebMailSession::current().messageUniqueId = uniqueId;
        settings.pop3Host = "127.0.0.1";
        settings.pop3Port = std::to_string(peer->port());
        const std::string body = runDriver();
        EXPECT_TRUE(peer->join());
        return body;
    }

    std::optional<ScriptedPeer> peer;
};

TEST_F(Pop3PageTest, FormsCarryOnlyIdsThatNameOneMessageAndEscapeThem) {
    // Any printable character may stand in an id; it ends no attribute.
    mailboxOfTwo("+OK\r\n1 a\"><b>&amp;\r\n2 plain\r\n.\r\n");
    listRows();
    std::string list = page("&-br");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(has(list, "name=vandra_check value=\"a&quot;&gt;&lt;b&gt;&amp;amp;\""))
        << list;
    EXPECT_TRUE(has(list, "value=\"plain\""));
    EXPECT_FALSE(has(list, "<b>&amp;"));

    // An id that both messages have names neither: their forms go by number.
    mailboxOfTwo("+OK\r\n1 same\r\n2 same\r\n.\r\n");
    listRows();
    list = page("&-br");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_FALSE(has(list, "value=\"same\"")) << list;
    EXPECT_TRUE(has(list, "name=vandra_check value=\"#2\""));
}

TEST_F(Pop3PageTest, AServerWithoutUidlKeepsTheFormsByNumber) {
    mailboxOfTwo("-ERR Unknown command\r\n");
    listRows();
    const std::string list = page("&-br");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(containsAll(
        list, {">Message 2</a>", "name=vandra_check value=\"#2\"", "&-msg:2&-html&-extract\""}));

    // A posted id that the server can no longer confirm: nothing is fetched
    // by the number alone, the list is shown instead.
    mailboxOfTwo("-ERR Unknown command\r\n");
    listRows();
    const std::string view = page("&-msg:2&-extract", "00000002");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(has(view, "Nothing was done: message UIDL 00000002 is no longer in the mailbox"));
    EXPECT_TRUE(has(view, ">Message 1</a>"));

    // An answer broken off: the page fails and says so.
    mailboxOfTwo("+OK\r\n1 a\r\n");
    peer->close();
    const std::string broken = page("&-br");
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(has(broken, "Could not list the messages' unique ids")) << broken;
}

}  // namespace
}  // namespace vandra::test
