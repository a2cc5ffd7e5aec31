/*
 * Runs Connection against real sockets on loopback and checks its results, its buffering and its
 * state after failures. Most tests script a ScriptedPeer, start it, connect through connectTo,
 * exchange bytes, then close the connection and join the peer. That order matters: the script is
 * complete before the peer starts, and a peer told to read to the end finishes only when the
 * connection closes. Other tests play the server with a datagram socket, resolve names, or set the
 * variable that limits waits.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/ConnectionChecks.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::lineOf;
using test::ScriptedPeer;
using namespace std::chrono_literals;

// Hands back connect's result unjudged, so that each test asserts the 1 that means success where
// it needs it.
int connectTo(Connection& connection, const ScriptedPeer& peer) {
    return connection.connect("127.0.0.1", std::to_string(peer.port()));
}

// A port on loopback that nobody listens on: bound, never listening, then freed.
int unusedPort() {
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel to choose a free one at bind, and getsockname then writes
    // the choice back into address. It is in network byte order there, hence the ntohs in the
    // return.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

TEST(ConnectionTest, LinesOfOneSegmentComeOutOneByOneFromTheBuffer) {
    ScriptedPeer peer;
    // The three lines hold 7, 3 and 4 bytes. Once the first is read, 3 + 4 = 7 must be left in the
    // buffer.
    peer.send("220 a\r\nbb\nccc\n").readToEnd();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connectTo(connection, peer), 1);
    EXPECT_EQ(lineOf(connection, 100), "220 a\r\n");
    // The rest of the segment is held, so the next lines need no receive.
    EXPECT_EQ(connection.buffered(), 7);
    // Held bytes count as readable, so even a wait of zero answers 1.
    EXPECT_EQ(connection.waitReadable(0, 0), 1);

    char none[4];
    // A size of zero or less yields 0 and takes nothing out of the buffer, as the unchanged count
    // of 7 below shows.
    EXPECT_EQ(connection.readLine(none, 0), 0);
    EXPECT_EQ(connection.readLine(none, -5), 0);
    EXPECT_EQ(connection.buffered(), 7);

    EXPECT_EQ(lineOf(connection, 100), "bb\n");
    EXPECT_EQ(lineOf(connection, 100), "ccc\n");
    EXPECT_EQ(connection.buffered(), 0);
    EXPECT_EQ(connection.waitReadable(0, 0), 0);  // nothing buffered, peer silent

    connection.close();
    EXPECT_TRUE(peer.join());
}

TEST(ConnectionTest, LongLineComesBackInPiecesThatJoinToTheLine) {
    // Longer than two receive blocks, so that the line spans several refills.
    std::string line;
    // The letters cycle through the alphabet, so a piece that is lost, doubled or out of order
    // shows up when the joined text is compared.
    for (int i = 0; i < 2 * Connection::kReceiveBlock + 1000; ++i) {
        line += static_cast<char>('a' + i % 26);
    }
    line += '\n';

    // Piece sizes below, at and above the receive block, and one that takes the whole line.
    for (const int size : {1, 7, Connection::kReceiveBlock, 3 * Connection::kReceiveBlock}) {
        SCOPED_TRACE(size);
        ScriptedPeer peer;
        peer.send(line + "next\n").readToEnd();
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        ASSERT_EQ(connectTo(connection, peer), 1);
        std::string joined;
        while (joined.size() < line.size()) {
            const std::string piece = lineOf(connection, size);
            // The line holds just lowercase letters and its line end, so a leading "<" can only be
            // the marker lineOf gives for a result without bytes.
            ASSERT_FALSE(piece.empty() || piece[0] == '<') << piece;
            ASSERT_LE(static_cast<int>(piece.size()), size);
            joined += piece;
            // Only the piece with the line end may be shorter than asked for. Without the check
            // below, a read that returned early in mid-line would go unnoticed, as the pieces
            // would still join correctly.
            if (piece.back() == '\n') break;
            ASSERT_EQ(static_cast<int>(piece.size()), size);
        }
        EXPECT_EQ(joined, line);
        // Shows that the last piece stopped at the line end, even where size left room for more.
        EXPECT_EQ(lineOf(connection, 100), "next\n");
        connection.close();
        EXPECT_TRUE(peer.join());
    }
}

TEST(ConnectionTest, SilentPeerGivesTimeOut) {
    ScriptedPeer peer;
    peer.send("cut sho").readToEnd();  // a line that never ends
    peer.start();

    Connection connection;
    connection.setTimeoutMilliseconds(150);
    ASSERT_EQ(connectTo(connection, peer), 1);
    char buffer[100];
    // The peer stays connected but sends no line end, so the wait runs out after 150 ms and the
    // line counts as timed out although seven bytes were sent.
    EXPECT_EQ(connection.readLine(buffer, sizeof buffer), -1);
    // With a time-out of zero the calls answer at once. The peek finds nothing, so the start of
    // the unfinished line is no longer held for a later read.
    connection.setTimeout(0);
    char byte = 0;
    EXPECT_EQ(connection.peekByte(byte), -1);
    // On a time-out read gives 0, the same value as at the end of the stream; isConnected is what
    // tells the two apart here.
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(connection.isConnected());

    connection.close();
    EXPECT_TRUE(peer.join());
}

TEST(ConnectionTest, PeerThatClosedGivesEndOfStream) {
    ScriptedPeer peer;
    peer.send("last\n").close();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connectTo(connection, peer), 1);
    EXPECT_EQ(lineOf(connection, 100), "last\n");
    // The line sent before the close is still delivered first; only the next read meets the end of
    // the stream, which lineOf shows as "<0>".
    EXPECT_EQ(lineOf(connection, 100), "<0>");
    test::expectEndOfStream(connection);
    EXPECT_TRUE(peer.join());
}

TEST(ConnectionTest, BoundedLineKeepsTheStartAndNeverLosesStep) {
    // Longer than the limit for skipped bytes and without a line end, so readBoundedLine has to
    // give up instead of reading on.
    const std::string tooLong(Connection::kLineSkipLimit + 4096, 'y');
    struct Case {
        const char* what;
        std::string sent;
        bool closes;  // the peer hangs up after sending (else it stays silent)
        int result;
        std::string kept;
        std::string tail;
        bool connected;
        std::string next;  // the line after it, when one follows
    };
    // The buffer takes 10 bytes, so "250 " and six x are kept of the long line. Its tail is the
    // last 32 bytes of the whole line, 26 x and the six of "{12}" with CR LF; a line shorter than
    // that comes back whole as its own tail.
    const Case cases[] = {
        {"a line that fits", "250 ok\r\nnext\n", false, 8, "250 ok\r\n", "250 ok\r\n", true,
         "next\n"},
        {"the rest of a long line is dropped", "250 " + std::string(5000, 'x') + "{12}\r\nnext\n",
         false, 10, "250 xxxxxx", std::string(26, 'x') + "{12}\r\n", true, "next\n"},
        {"the end of the stream closes", "", true, 0, "", "", false, ""},
        {"the end of the stream inside the rest", std::string(100, 'x'), true, 0, "", "", false,
         ""},
        {"a line that never ends closes", tooLong, false, -EMSGSIZE, "yyyyyyyyyy", "", false, ""},
        {"a time-out inside the rest", std::string(100, 'x'), false, -1, "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer;
        peer.send(c.sent);
        // The same 100 bytes give two outcomes: a peer that hangs up leads to 0 and a closed
        // connection, a silent one to -1 and a connection that stays open.
        if (c.closes) {
            peer.close();
        } else {
            peer.readToEnd();
        }
        peer.start();

        Connection connection;
        connection.setTimeoutMilliseconds(150);
        ASSERT_EQ(connectTo(connection, peer), 1);
        char buffer[10];
        // The old content must be replaced, not appended to, when a line is returned.
        std::string tail = "stale";
        const int got = connection.readBoundedLine(buffer, sizeof buffer, &tail);
        EXPECT_EQ(got, c.result);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.kept);
            EXPECT_EQ(tail, c.tail);
        } else if (got == -EMSGSIZE) {
            // A negative result carries no length, yet the buffer has been filled with the start
            // of the line, so all 10 bytes are compared.
            EXPECT_EQ(std::string(buffer, sizeof buffer), c.kept);
        }
        EXPECT_EQ(connection.isConnected(), c.connected);
        // Reading the following line proves that the dropped rest was consumed exactly up to its
        // line end.
        if (!c.next.empty()) {
            EXPECT_EQ(lineOf(connection, 100), c.next);
        }
        // A buffer without room is refused as an invalid argument, whether the connection is still
        // open or already closed by the call before.
        EXPECT_EQ(connection.readBoundedLine(buffer, 0), -EINVAL);
        connection.close();
        EXPECT_TRUE(peer.join());
    }
}

TEST(ConnectionTest, FailedConnectIsNegativeAndLeavesTheObjectClosed) {
    struct Case {
        const char* host;
        std::string service;
        int expected;
    };
    // Failures of the socket come back as negated errno values, an unknown host as a constant of
    // its own. Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, so it has to be refused
    // before it is stored as a port.
    const Case cases[] = {
        {"127.0.0.1", std::to_string(unusedPort()), -ECONNREFUSED},
        {"999.1.2.3", "25", Connection::kHostNotFound},  // taken as an address, and not one
        {"no-such-host.invalid", "25", Connection::kHostNotFound},
        {"127.0.0.1", "70000", -EINVAL},  // would wrap round to another port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.service);
        Connection connection;
        EXPECT_EQ(connection.connect(c.host, c.service), c.expected);
        EXPECT_FALSE(connection.isConnected());
    }
}

TEST(ConnectionTest, UnconnectedObjectReportsSendsAsFailed) {
    // Only send fails without a connection. Flush has nothing to write and close nothing to end,
    // so both report success, and close may be repeated.
    Connection connection;
    EXPECT_EQ(connection.send("x", 1), -ENOTCONN);
    EXPECT_EQ(connection.flush(), 1);
    EXPECT_EQ(connection.waitReadable(0, 0), 0);
    EXPECT_EQ(connection.close(), 1);
    EXPECT_EQ(connection.close(), 1);
    EXPECT_EQ(connection.localName(), Connection::localHostName());
}

TEST(ConnectionTest, ServicePort) {
    struct Case {
        const char* service;
        int port;
    };
    // Leading digits are taken as the port and what follows them is ignored; other text is looked
    // up as a service name. Unknown, empty and null names give 0.
    const Case cases[] = {
        {"25", 25}, {"110abc", 110}, {"smtp", 25}, {"pop3", 110}, {"no-such-service-here", 0},
        {"", 0},    {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Connection::servicePort(c.service), c.port) << (c.service ? c.service : "null");
    }
}

TEST(ConnectionTest, ResolveHost) {
    struct Case {
        const char* host;
        int result;
        const char* address;
    };
    const Case cases[] = {
        {"10.1.2.3", 1, "10.1.2.3"},
        {"localhost", 1, "127.0.0.1"},
        {"999.1.2.3", 0, nullptr},
        {"1::2", 0, nullptr},  // a colon means a name, and no IPv4 name looks like that
        {"", 0, nullptr},
        {nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "null");
        sockaddr_in address{};
        // Set beforehand to show that resolveHost fills in the family and the address but leaves
        // the port alone.
        address.sin_port = htons(25);
        ASSERT_EQ(Connection::resolveHost(c.host, address), c.result);
        // Cases that must fail name no address, and what the call left in the structure is not
        // examined.
        if (!c.address) continue;
        char text[INET_ADDRSTRLEN];
        EXPECT_STREQ(inet_ntop(AF_INET, &address.sin_addr, text, sizeof text), c.address);
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(ntohs(address.sin_port), 25);
    }
}

// Counts the calls of closeSession and says goodbye in it, which lets a test see when Connection
// ends a session by itself.
class GoodbyeConnection : public Connection {
public:
    int closeSession() override {
        ++sessionsClosed;
        send("BYE\n", 4);
        // Nothing is flushed here: the peer must get the goodbye although close follows the send
        // directly.
        return close();
    }
    int sessionsClosed = 0;
};

TEST(ConnectionTest, ReconnectingSaysGoodbyeToTheOldPeerFirst) {
    ScriptedPeer peer;
    // The peer's close ends the first connection; what is scripted after it is played to the
    // second one, so the greeting can only reach the client after a reconnect.
    peer.expectLine("BYE").close().send("hello\n").readToEnd();
    peer.start();

    GoodbyeConnection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connectTo(connection, peer), 1);
    // The object is still connected, so this call has to end the old session through the override
    // before it opens the new one. The first connect had no session to end, hence a count of 1.
    ASSERT_EQ(connectTo(connection, peer), 1);
    EXPECT_EQ(connection.sessionsClosed, 1);
    EXPECT_EQ(lineOf(connection, 100), "hello\n");
    connection.close();

    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.accepted(), 2);
    // One goodbye, although the connection was closed twice: a plain close does not go through
    // closeSession.
    EXPECT_EQ(peer.received(), "BYE\n");
    EXPECT_EQ(connection.host(), "127.0.0.1");  // still known after close
    EXPECT_EQ(connection.remotePort(), peer.port());
}

// Pieces of many sizes, some larger than the output buffer, in a fixed pseudo-random order.
std::vector<std::string> mixedPieces() {
    std::vector<std::string> pieces;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sizes on each
    // run.
    unsigned seed = 7;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Sizes run from 1 to 1024. The first step leaves 52332 in the upper half of the seed;
        // 52332 % 1024 is 108, so the first piece has 109 bytes.
        int size = static_cast<int>(seed >> 16) % 1024 + 1;
        // The two special sizes replace a drawn one, so the rest of the sequence stays as it is.
        // One is 100 KiB, the other fills the output buffer exactly.
        if (i == 200) size = 100 * 1024;
        if (i == 400) size = Connection::kOutputBuffer;
        std::string piece(static_cast<size_t>(size), '\0');
        // Each piece starts one value later than the one before it, so swapped or shifted pieces
        // change the joined bytes.
        for (int j = 0; j < size; ++j) piece[static_cast<size_t>(j)] = static_cast<char>(i + j);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

TEST(ConnectionTest, EverySentByteIsOnTheWireInOrderBeforeAReplyIsAwaited) {
    // These 50 * 100 = 5000 bytes can all wait in the output buffer, so they leave only if
    // something flushes them; the mixed pieces overflow it many times.
    std::vector<std::string> few(50, std::string(100, 'x'));  // all of it fits the buffer
    for (const auto& pieces : {few, mixedPieces()}) {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        SCOPED_TRACE(all.size());

        // The peer answers only once it has every byte.
        ScriptedPeer peer;
        peer.readBytes(all.size()).send("250 ok\n").readToEnd();
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        ASSERT_EQ(connectTo(connection, peer), 1);
        for (const auto& piece : pieces) {
            // Send reports the full size of a piece, whether it was buffered, written out or
            // larger than the buffer.
            ASSERT_EQ(connection.send(piece.data(), static_cast<int>(piece.size())),
                      static_cast<int>(piece.size()));
        }
        // No flush is called before this read. If any byte were held back, the peer would go on
        // waiting for it and the reply would never come.
        EXPECT_EQ(lineOf(connection, 100), "250 ok\n");
        connection.close();
        EXPECT_TRUE(peer.join());
        // Compared as a truth value, so that a mismatch does not print the whole binary text.
        EXPECT_TRUE(peer.received() == all);
    }
}

TEST(ConnectionTest, EveryWayOfAwaitingInputFlushesFirst) {
    // Without a time-out nothing waits for readiness first, so each read must flush by itself;
    // a missed flush then shows as the peer's deadline passing and the stream ending.
    for (const int timeout : {5, -1}) {
        SCOPED_TRACE(timeout);
        ScriptedPeer peer;
        test::answerFourQuestions(peer);
        peer.start();

        Connection connection;
        connection.setTimeout(timeout);
        ASSERT_EQ(connectTo(connection, peer), 1);
        // Each question goes out as three small sends that fit the buffer, so it reaches the peer
        // only when the read that follows flushes it. The length of 1 holds because i runs from 0
        // to 3.
        auto ask = [&](int i) {
            ASSERT_EQ(connection.send("Q", 1), 1);
            ASSERT_EQ(connection.send(std::to_string(i).c_str(), 1), 1);
            ASSERT_EQ(connection.send("\r\n", 2), 2);
        };
        test::awaitEachWay(connection, ask);
        connection.close();
        EXPECT_TRUE(peer.join());
    }
}

TEST(ConnectionTest, SendingToAPeerThatHasGoneIsAnErrorNotASignalAndIsRemembered) {
    ScriptedPeer peer;
    peer.send("").close();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connectTo(connection, peer), 1);
    char buffer[16];
    // Waiting for the end of the stream first makes sure that the peer has really gone before
    // anything is sent.
    ASSERT_EQ(connection.read(buffer, sizeof buffer), 0);  // the peer's close has arrived

    const int result = test::sendUntilRefused(connection);
    // The failure stays: what follows a lost piece never goes out, even a
    // piece small enough to be buffered.
    EXPECT_EQ(connection.writeFailure(), result);
    // The remembered error comes back unchanged, for a new piece as well as for a flush.
    EXPECT_EQ(connection.send("x", 1), result);
    EXPECT_EQ(connection.flush(), result);
    EXPECT_TRUE(peer.join());

    // A new connection starts clean.
    ScriptedPeer next;
    next.expectLine("hello");
    next.start();
    // The same object is used again, so connecting must clear the remembered failure; otherwise
    // the send below would return the old error.
    ASSERT_EQ(connectTo(connection, next), 1);
    EXPECT_EQ(connection.writeFailure(), 0);
    EXPECT_EQ(connection.send("hello\r\n", 7), 7);
    EXPECT_EQ(connection.flush(), 1);
    EXPECT_TRUE(next.join());
}

TEST(ConnectionTest, DatagramsKeepTheirBoundariesBothWays) {
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Bounds the server's own receives, so a datagram that never arrives fails the test instead of
    // blocking it.
    const timeval wait{5, 0};
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    Connection connection(Connection::kDatagram);
    connection.setTimeout(5);
    ASSERT_EQ(connection.connect("127.0.0.1", std::to_string(ntohs(address.sin_port))), 1);
    // The server receives these without a flush in between, so a datagram must leave with its
    // send. Gathered in a buffer, the two would arrive as one of 7 bytes.
    EXPECT_EQ(connection.send("abc", 3), 3);
    EXPECT_EQ(connection.send("defg", 4), 4);

    char datagram[64];
    sockaddr_in client{};
    socklen_t clientLength = sizeof client;
    auto* from = reinterpret_cast<sockaddr*>(&client);
    // This call also records the sender's address, which the replies need because the client's
    // port was chosen by the kernel.
    ASSERT_EQ(::recvfrom(server, datagram, sizeof datagram, 0, from, &clientLength), 3);
    ASSERT_EQ(::recvfrom(server, datagram, sizeof datagram, 0, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(datagram, 4), "defg");

    ::sendto(server, "xy", 2, 0, from, clientLength);
    ::sendto(server, "zzz", 3, 0, from, clientLength);
    char buffer[100];
    // Both replies have been sent by now and the buffer has room for both, yet a read returns just
    // one of them; a byte stream could give all 5 bytes at once.
    ASSERT_EQ(connection.read(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    ASSERT_EQ(connection.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "zzz");
    ::close(server);
}

// Asks the kernel what kind of socket the flags produced, rather than relying on what the object
// says of itself.
class SocketKindProbe : public Connection {
public:
    using Connection::Connection;
    int option(int name) const {
        // Stays -1 if the option cannot be read, which matches none of the expected types or
        // protocols.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(socketHandle(), SOL_SOCKET, name, &value, &length);
        return value;
    }
};

TEST(ConnectionTest, FlagsChooseSocketTypeAndProtocol) {
    struct Case {
        int flags;
        int type;
        int protocol;
    };
    // The raw flag wins where it is combined with the datagram flag. The order of the cases
    // matters, as a skip ends the whole test and not just one case.
    const Case cases[] = {
        {Connection::kDatagram, SOCK_DGRAM, IPPROTO_UDP},  // first: it needs no privileges
        {Connection::kRaw | Connection::kDatagram | Connection::kProtocolIcmp, SOCK_RAW,
         IPPROTO_ICMP},
        {Connection::kRaw | Connection::kProtocol2, SOCK_RAW, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SocketKindProbe probe(c.flags);
        // Connecting a datagram or raw socket only sets its destination, so nobody has to listen
        // on this port.
        const int result = probe.connect("127.0.0.1", "9");
        if (result == -EPERM || result == -EACCES) {
            GTEST_SKIP() << "raw sockets need privileges";
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(probe.option(SO_TYPE), c.type);
        EXPECT_EQ(probe.option(SO_PROTOCOL), c.protocol);
    }
}

TEST(ConnectionWaitLimit, EnvironmentOnlyShortensTheStartingWait) {
    // A bare number is in seconds and replaces the start value only from 1 to 299. With "ms" it
    // cuts every finite wait and is rounded up for whole seconds: 250ms gives 1, 1500ms gives 2.
    // Zero, negative or malformed values are ignored.
    const struct {
        const char* value;
        int expected;
        int milliseconds;  // the cut of every wait; -1 none
    } cases[] = {{nullptr, 300, -1}, {"", 300, -1},     {"2", 2, -1},        {"299", 299, -1},
                 {"300", 300, -1},   {"900", 300, -1},  {"0", 300, -1},      {"-5", 300, -1},
                 {"3s", 300, -1},    {"250ms", 1, 250}, {"1500ms", 2, 1500}, {"0ms", 300, -1},
                 {"ms", 300, -1},    {"-9ms", 300, -1}, {"250 ms", 300, -1}, {"250msx", 300, -1}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            ::unsetenv("VANDRA_WAIT_LIMIT");
        } else {
            ::setenv("VANDRA_WAIT_LIMIT", c.value, 1);
        }
        const char* shown = c.value ? c.value : "unset";
        EXPECT_EQ(Connection::startingTimeout(300), c.expected) << shown;
        EXPECT_EQ(Connection::waitLimitMilliseconds(), c.milliseconds) << shown;
        // A wait without limit keeps none; shorter ones stay as they are.
        EXPECT_EQ(Connection::limitedWait(-1), -1) << shown;
        // Below both valid limits, 250 and 1500, so it must come through uncut.
        EXPECT_EQ(Connection::limitedWait(100), 100) << shown;
        // With "250ms" the 60000 becomes 250. With "2" it stays 60000, because a limit in seconds
        // touches the starting time-out alone.
        EXPECT_EQ(Connection::limitedWait(60000), c.milliseconds > 0 ? c.milliseconds : 60000)
            << shown;
    }
    ::unsetenv("VANDRA_WAIT_LIMIT");
}

// Time-outs below a second: the exact value for every wait, whole seconds
// (rounded up) for callers that count in seconds, and a shortened goodbye
// that gives the milliseconds back.
TEST(ConnectionWaitLimit, TimeOutsInMilliseconds) {
    ScriptedPeer peer;
    peer.send("cut sho").readToEnd();
    peer.start();

    Connection connection;
    connection.setTimeoutMilliseconds(150);
    EXPECT_EQ(connection.timeoutMilliseconds(), 150);
    // Rounding down would give 0, which means not waiting at all.
    EXPECT_EQ(connection.timeout(), 1);
    ASSERT_EQ(connectTo(connection, peer), 1);
    char buffer[100];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.readLine(buffer, sizeof buffer), -1);
    // The bound lies between 150 ms and one second, so it fails if the wait uses the rounded
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    {
        // Five seconds is longer than the 150 ms in force, and the guard only ever shortens.
        const Connection::ShorterTimeout brief(connection, 5);
        EXPECT_EQ(connection.timeoutMilliseconds(), 150);
    }
    connection.setTimeoutMilliseconds(2500);
    EXPECT_EQ(connection.timeout(), 3);
    {
        // One second is less than 2500 ms, so 1000 holds while the guard lives. Its destructor
        // must restore 2500 and not the rounded 3 seconds, which the check after the block shows.
        const Connection::ShorterTimeout brief(connection, 1);
        EXPECT_EQ(connection.timeoutMilliseconds(), 1000);
    }
    EXPECT_EQ(connection.timeoutMilliseconds(), 2500);
    // The test limit cuts every finite wait, never one without limit.
    ::setenv("VANDRA_WAIT_LIMIT", "120ms", 1);
    // The variable is set after the time-out was stored, so the limit is applied when the value is
    // asked for: 2500 is cut to 120.
    EXPECT_EQ(connection.timeoutMilliseconds(), 120);
    EXPECT_EQ(connection.peekByte(buffer[0]), -1);
    connection.setTimeout(-1);
    EXPECT_EQ(connection.timeoutMilliseconds(), -1);
    ::unsetenv("VANDRA_WAIT_LIMIT");

    connection.close();
    EXPECT_TRUE(peer.join());
}

}  // namespace
}  // namespace vandra
