#include "net/ErrorWords.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

TEST(ErrorWordsTest, NumbersOfConnectionFailuresHaveWords) {
    const struct {
        int result;
        std::string text;
    } cases[] = {
        {-ECONNREFUSED, "-111 (connection refused)"},
        {-EHOSTUNREACH, "-113 (host unreachable)"},
        {Connection::kHostNotFound, "-11001 (host name not found)"},
        {Connection::kNameLookupFailed, "-11002 (name lookup failed)"},
        {-EPROTO, "-71 (TLS failure)"},
        {-ETIMEDOUT, "-110 (connection timed out)"},
        {-ECONNRESET, "-104 (connection reset)"},
        // Beyond the table: the C library's words, begun in lower case.
        {-EACCES, "-13 (permission denied)"},
        // A negative reply or a time-out, and the results that are no
        // failure of the connection, stay bare numbers.
        {-1, "-1"},
        {0, "0"},
        {1, "1"},
        {-9999, "-9999"},
        {-20000, "-20000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorWords::withWords(c.result), c.text);
    }
}

TEST(ErrorWordsTest, ReservedInvalidNamesAreNotFoundWithoutAsking) {
    // RFC 6761: nothing resolves in "invalid", so no name server is asked
    // (this machine's would be beyond loopback).
    for (const char* name : {"no-such-host.invalid", "INVALID", "mail.example.Invalid."}) {
        sockaddr_in address{};
        EXPECT_EQ(Connection::lookUpHost(name, address), Connection::kHostNotFound) << name;
    }
    sockaddr_in address{};
    EXPECT_EQ(Connection::lookUpHost("999.1.2.3", address), Connection::kHostNotFound);
    EXPECT_EQ(Connection::lookUpHost("127.0.0.1", address), 1);
}

// A loopback port that refuses connections for as long as the object lives:
// bound but not listening, so no other program can take it meanwhile.
class ClosedPort {
public:
    ClosedPort() : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(handle_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string port() const { return std::to_string(port_); }

private:
    int handle_;
    int port_ = 0;
};

TEST(ErrorWordsTest, TheProgramSaysWhyItCouldNotConnect) {
    const ClosedPort closed;
    const std::vector<std::string> send = {"-from:a@example.org", "-to:b@example.org", "-msg:hi"};
    const std::vector<std::string> read = {"-user:bob", "-pass:secret"};
    // Without a recipient but with a user the run reads mail.
    const struct {
        std::vector<std::string> args;
        bool reading;
        std::string err;
    } cases[] = {
        {{"-host:127.0.0.1", "-port:" + closed.port()},
         false,
         "Could not connect to server: 127.0.0.1:" + closed.port() +
             ", error= -111 (connection refused)\n"},
        {{"-host:no-such-host.invalid"},
         false,
         "Could not connect to server: no-such-host.invalid:25, error= -11001 (host name not "
         "found)\n"},
        {{"-host:127.0.0.1", "-port:" + closed.port()},
         true,
         "Could not connect to: 127.0.0.1:" + closed.port() +
             ", error= -111 (connection refused)\n"},
        {{"-host:no-such-host.invalid"},
         true,
         "Could not connect to: no-such-host.invalid:110, error= -11001 (host name not found)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const std::vector<std::string>& rest = c.reading ? read : send;
        args.insert(args.end(), rest.begin(), rest.end());
        const test::RunResult r = test::VandraRun().run(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace vandra
