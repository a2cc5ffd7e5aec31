#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace vandra::test {

LoopbackListener listenOnLoopback(int backlog) {
    return listenOnLoopback(backlog, "127.0.0.1", 0);
}

LoopbackListener listenOnLoopback(int backlog, const std::string& host, int port) {
    LoopbackListener listener;
    listener.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        listener.error = "not a loopback address: " + host;
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = -1;
        return listener;
    }
    const int on = 1;
    if (listener.socket >= 0) ::setsockopt(listener.socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A given port may be held for a while by the same test of another
    // checkout's run on this machine: wait for it (bounded) rather than fail.
    bool bound = false;
    if (listener.socket >= 0) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!(bound = ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), length) == 0) &&
               errno == EADDRINUSE && port != 0 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    if (listener.socket < 0 || !bound || ::listen(listener.socket, backlog) != 0 ||
        ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        listener.error = "cannot listen on loopback: " + std::string(std::strerror(errno));
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = -1;
        return listener;
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

bool nobodyKnocked(const LoopbackListener& listener) {
    ::fcntl(listener.socket, F_SETFL, ::fcntl(listener.socket, F_GETFL) | O_NONBLOCK);
    const int accepted = ::accept(listener.socket, nullptr, nullptr);
    if (accepted >= 0) {
        ::close(accepted);
        return false;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int closedLoopbackPort() {
    const LoopbackListener listener = listenOnLoopback(1);
    ::close(listener.socket);
    return listener.port;
}

std::string withoutLineEnd(std::string line) {
    // The line feed goes first to expose the carriage return: "abc\r\n" becomes "abc".
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vandra::test
