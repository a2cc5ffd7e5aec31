#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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
    if (listener.socket < 0 ||
        ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.socket, backlog) != 0 ||
        ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        listener.error = "cannot listen on loopback: " + std::string(std::strerror(errno));
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = -1;
        return listener;
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::string withoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vandra::test
