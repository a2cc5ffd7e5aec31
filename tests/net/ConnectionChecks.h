// Checks shared by the plain and the TLS connection tests: the same reads and
// writes must behave the same over either transport.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "support/ScriptedPeer.h"

namespace vandra::test {

// The line as text, or "<n>" for a result that carries no bytes.
inline std::string lineOf(Connection& connection, int size = 200) {
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1));
    const int n = connection.readLine(buffer.data(), size);
    if (n <= 0) return "<" + std::to_string(n) + ">";
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// After the peer's close: reads give the end of the stream, a peek past it an error.
inline void expectEndOfStream(Connection& connection) {
    char buffer[16];
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0);
    char byte = 0;
    EXPECT_EQ(connection.peekByte(byte), 0);
    EXPECT_EQ(connection.peek(buffer, sizeof buffer), -ECONNRESET);
}

// The peer's half of awaitEachWay: four questions "Qn", each answered "An".
inline void answerFourQuestions(ScriptedPeer& peer) {
    for (int i = 0; i < 4; ++i) {
        peer.expectLine("Q" + std::to_string(i)).send("A" + std::to_string(i) + "\n");
    }
    peer.readToEnd();
}

// Asks question i with ask(i) before each way of awaiting input: a line, a
// read, a peek and a wait. An answer can only come if the question was flushed.
inline void awaitEachWay(Connection& connection, const std::function<void(int)>& ask) {
    char buffer[16];
    ask(0);
    EXPECT_EQ(lineOf(connection, 100), "A0\n");
    ask(1);
    ASSERT_EQ(connection.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "A1\n");
    ask(2);
    char byte = 0;
    EXPECT_EQ(connection.peekByte(byte), 1);
    EXPECT_EQ(byte, 'A');
    EXPECT_EQ(lineOf(connection, 100), "A2\n");
    ask(3);
    EXPECT_EQ(connection.waitReadable(5, 0), 1);
    EXPECT_EQ(lineOf(connection, 100), "A3\n");
}

// Sends whole output buffers to a peer that has gone until a send or a flush
// fails; the failure, which must be a broken pipe or a reset, is returned.
inline int sendUntilRefused(Connection& connection) {
    const std::string block(Connection::kOutputBuffer, 'z');
    int result = 0;
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = connection.send(block.data(), static_cast<int>(block.size()));
        if (result >= 0) result = connection.flush();
    }
    EXPECT_TRUE(result == -EPIPE || result == -ECONNRESET) << result;
    return result;
}

}  // namespace vandra::test
