/*
 * Drives the scripted server with a real Connection over loopback and checks what it records and
 * how it fails. A script is queued before start(), runs while the test body acts as the client,
 * and is judged by join(), whose result also carries the message of a failed step.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/Connection.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using namespace std::chrono_literals;

int sendText(Connection& connection, const std::string& text) {
    return connection.send(text.data(), static_cast<int>(text.size()));
}

TEST(ScriptedPeerTest, RecordsEveryByteAndReadsABodyUpToItsEndLine) {
    ScriptedPeer peer;
    // The 250 waits for a line that is just "."; the body's "..b" starts with a dot but does not
    // end it.
    peer.send("354 go\r\n").readUntilLine(".").send("250 ok\r\n").readToEnd();
    peer.start();

    Connection client;
    client.setTimeout(5);
    ASSERT_EQ(client.connect("127.0.0.1", std::to_string(peer.port())), 1);
    char line[64];
    // The count includes the line end: "354 go" is 6 characters, plus 2.
    ASSERT_EQ(client.readLine(line, sizeof line), 8);
    const std::string body = "a\r\n..b\r\n.\r\n";
    ASSERT_EQ(sendText(client, body), static_cast<int>(body.size()));
    ASSERT_EQ(client.readLine(line, sizeof line), 8);
    EXPECT_EQ(std::string(line, 8), "250 ok\r\n");
    ASSERT_EQ(sendText(client, "QUIT\r\n"), 6);
    client.close();

    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), body + "QUIT\r\n");
}

TEST(ScriptedPeerTest, WrongLineOrAbsentClientFailsTheScriptInBoundedTime) {
    {
        ScriptedPeer peer;
        peer.expectLine("EHLO here").send("never sent\r\n");
        peer.start();
        Connection client;
        client.setTimeout(5);
        ASSERT_EQ(client.connect("127.0.0.1", std::to_string(peer.port())), 1);
        ASSERT_EQ(sendText(client, "HELO here\r\n"), 11);
        char line[64];
        EXPECT_EQ(client.readLine(line, sizeof line), 0);  // the peer gave up and closed
        const auto result = peer.join();
        EXPECT_FALSE(result);
        // The message shows CR and LF in escaped form, hence the doubled backslashes.
        EXPECT_NE(std::string(result.message()).find("HELO here\\r\\n"), std::string::npos)
            << result.message();
    }
    {
        ScriptedPeer peer;
        // No client connects, so this limit is what ends the script.
        peer.stepTimeout(200ms).send("220 nobody listens\r\n");
        peer.start();
        EXPECT_FALSE(peer.join());
        EXPECT_EQ(peer.accepted(), 0);
    }
}

}  // namespace
}  // namespace vandra
