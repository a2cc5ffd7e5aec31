/*
 * Finds and checks ports by asking the kernel directly: sockets bound to port 0 yield free
 * numbers, trial binds report an errno, the tables under /proc/net show who listens, and repeated
 * connects tell when a server is up. Nothing is kept between calls, and every socket opened here
 * is closed before the call returns. A result is therefore a snapshot: a caller picks ports first,
 * starts its server, waits for the listener and then checks that it is the only one.
 */
#include "LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace vandra::test {

namespace {

constexpr char kListen[] = "0A";  // TCP_LISTEN in /proc/net/tcp

sockaddr_in loopbackAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

int bindError(int type, const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int on = 1;
    // Servers set SO_REUSEADDR too, so a closed connection in TIME_WAIT is no clash.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = loopbackAddress(address, port);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // errno is saved before the socket is closed, since close may overwrite it.
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Listening sockets of one /proc/net table on the port whose local address is
// `wanted` (the table's hex form) or a wildcard.
int countListeners(const char* table, std::uint16_t port, const std::set<std::string>& addresses) {
    // A table that cannot be opened yields no lines, so it counts as no listeners. That is the
    // case for tcp6 on a machine without IPv6.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != kListen) continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        // The port follows the last colon in hexadecimal: "0100007F:0035" splits into the address
        // 0100007F and port 0x35, which is 53.
        const unsigned long localPort = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (localPort == port && addresses.count(local.substr(0, colon))) ++count;
    }
    return count;
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

std::vector<std::uint16_t> LoopbackPorts::freePorts(std::size_t count, std::string& error) {
    // All sockets stay open until every port is known, so the kernel hands out
    // distinct ones.
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = loopbackAddress("127.0.0.1", 0);
        socklen_t length = sizeof sa;
        // Port 0 lets the kernel choose, and getsockname then overwrites sa with the port it
        // chose. The error text is built before close, while errno still belongs to the call that
        // failed.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            error = std::string("cannot get a free loopback port: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            ports.clear();
            break;
        }
        sockets.push_back(fd);
        ports.push_back(ntohs(sa.sin_port));
    }
    // Runs on success and failure alike. The ports must be released here, or the server could not
    // bind them.
    for (const int fd : sockets) ::close(fd);
    return ports;
}

int LoopbackPorts::listeners(const std::string& address, std::uint16_t port) {
    in_addr ip{};
    ::inet_pton(AF_INET, address.c_str(), &ip);
    // The kernel prints the address as the 32-bit value in memory, so the
    // in_addr's raw value compares directly.
    const int v4 = countListeners("/proc/net/tcp", port, {hex32(ip.s_addr), "00000000"});
    // An IPv6 socket can also take IPv4 connections, so two forms count here: the all-zero
    // wildcard and the IPv4-mapped address ::ffff:a.b.c.d. The table prints four 32-bit words in
    // memory order, which is why the ffff word reads FFFF0000 on a little-endian machine.
    const int v6 =
        countListeners("/proc/net/tcp6", port,
                       {std::string(32, '0'), "0000000000000000FFFF0000" + hex32(ip.s_addr)});
    return v4 + v6;
}

bool LoopbackPorts::soleListener(const std::string& address,
                                 const std::vector<std::uint16_t>& ports, std::string& error) {
    for (const std::uint16_t port : ports) {
        // A count of 0 fails just as 2 does, so the server must already be listening when this is
        // called.
        if (listeners(address, port) != 1) {
            error = "port " + std::to_string(port) + " is shared with another program";
            return false;
        }
    }
    return true;
}

int LoopbackPorts::canBind(const std::string& address, std::uint16_t port) {
    // UDP is tried only once TCP has succeeded, so when both would fail the caller gets the TCP
    // errno.
    if (const int error = bindError(SOCK_STREAM, address, port)) return error;
    return bindError(SOCK_DGRAM, address, port);
}

bool LoopbackPorts::waitForListener(const std::string& address, std::uint16_t port,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const sockaddr_in sa = loopbackAddress(address, port);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, because the state of one whose connect failed is
        // unspecified. The deadline is looked at only between tries, and a limit of zero returns
        // false without trying.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace vandra::test
