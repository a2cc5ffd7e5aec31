/*
 * Gives scripted test peers a TCP listening socket and trims the line ends of text. Failures come
 * back in the returned struct, not as exceptions.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandra::test {

LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener listener;
    listener.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first failing call, so errno still belongs to it. getsockname comes
    // last because port 0 was bound and only then is the real port known.
    if (listener.socket < 0 ||
        ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.socket, backlog) != 0 ||
        ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The message is built before close, which could overwrite errno.
        listener.error = "cannot listen on loopback: " + std::string(std::strerror(errno));
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = -1;
        return listener;
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::string withoutLineEnd(std::string line) {
    // The line feed goes first to expose the carriage return: "abc\r\n" becomes "abc".
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vandra::test
