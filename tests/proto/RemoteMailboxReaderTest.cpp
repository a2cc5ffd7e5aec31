/*
 * Checks that open() sends the preamble as one line ended by CR LF once it is connected, and that
 * a connection nobody accepts gives a negative status.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/RemoteMailboxReader.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

TEST(RemoteMailboxReaderTest, OpenSendsThePreambleAfterConnecting) {
    test::ScriptedPeer peer;
    peer.expectLine("CONNECT mail.example.org 110").readToEnd();
    peer.start();
    RemoteMailboxReader reader;
    EXPECT_EQ(reader.timeout(), 300);
    reader.setTimeout(5);
    reader.preamble = "CONNECT mail.example.org 110";
    EXPECT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
    reader.close();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "CONNECT mail.example.org 110\r\n");

    // Nothing listens on a port that was just given up.
    int closedPort;
    {
        test::ScriptedPeer gone;
        // Read while the peer still exists; its port is free again once the block ends, and the
        // number outlives it.
        closedPort = gone.port();
    }
    RemoteMailboxReader refused;
    EXPECT_LT(refused.open("127.0.0.1", std::to_string(closedPort)).status(), 0);
}

}  // namespace
}  // namespace vandra
