/*
 * Answers questions about OAuth tokens over plain HTTP on a loopback port, saying in JSON whether
 * a token is active and, if so, for which user and until when. start() opens the listener and
 * hands it to a thread running serve(), so url() is of use only after start() has succeeded.
 * serve() gathers each client's bytes until completeRequest() finds the request whole, sends what
 * answer() makes of it and closes the connection. The granted tokens are shared between addToken()
 * and that thread under mutex_.
 */
#include "IntrospectionEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/JsonString.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 for anything but a hex digit, which formValue() uses to tell a real escape from a stray
// '%'.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One value of an application/x-www-form-urlencoded body.
std::string formValue(const std::string& body, const std::string& name) {
    std::size_t at = 0;
    while (at <= body.size()) {
        const std::size_t end = std::min(body.find('&', at), body.size());
        const std::string pair = body.substr(at, end - at);
        // The "=" is part of the comparison, so "token" does not match "token_type_hint=x". In
        // "token_type_hint=x&token=a%2Bb" the second pair matches and yields "a+b".
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            std::string out;
            for (std::size_t i = name.size() + 1; i < pair.size(); ++i) {
                const int high = i + 1 < pair.size() ? hexValue(pair[i + 1]) : -1;
                const int low = i + 2 < pair.size() ? hexValue(pair[i + 2]) : -1;
                // "%2B" becomes 2 * 16 + 11 = 43, a plus sign that stays one, since only a bare
                // '+' turns into a space. A '%' without two hex digits after it is kept as it
                // stands.
                if (pair[i] == '%' && high >= 0 && low >= 0) {
                    out += static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    out += pair[i] == '+' ? ' ' : pair[i];
                }
            }
            return out;
        }
        at = end + 1;
    }
    return "";
}

// The whole request once its header and Content-Length body are in: its
// size, else 0.
std::size_t completeRequest(const std::string& bytes) {
    const std::size_t header = bytes.find("\r\n\r\n");
    if (header == std::string::npos) return 0;
    std::size_t length = 0;
    std::string lower = bytes.substr(0, header);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t field = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:", and strtoul() skips the blanks after it. Without
    // the field the length stays 0 and the request ends with its header.
    if (field != std::string::npos) length = std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    // With the blank line found at 100 and a length of 20, the request is complete at 124 bytes.
    return bytes.size() >= header + 4 + length ? header + 4 + length : 0;
}

void sendAll(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return, where SIGPIPE would by default end the process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

IntrospectionEndpoint::~IntrospectionEndpoint() {
    stop_ = true;
    // The thread still polls the listener until it sees stop_, so it is joined before the socket
    // is closed.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

bool IntrospectionEndpoint::start(std::string& error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0, so the system picks a free one and getsockname() reads it
    // back. Connections queue from listen() on, even before the thread runs.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = std::string("introspection endpoint: ") + std::strerror(errno);
        return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

std::string IntrospectionEndpoint::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/introspect";
}

void IntrospectionEndpoint::addToken(const std::string& token, const std::string& user,
                                     std::chrono::seconds validFor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Adding a token again replaces its user and expiry. The wall clock is used because answer()
    // reports the expiry as seconds since the epoch.
    grants_[token] = {user, std::chrono::system_clock::now() + validFor};
}

std::string IntrospectionEndpoint::answer(const std::string& request) {
    const std::size_t header = request.find("\r\n\r\n");
    if (request.compare(0, 5, "POST ") != 0) {
        return "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    ++questions_;
    const std::string token = formValue(request.substr(header + 4), "token");
    std::string body = "{\"active\":false}";
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto grant = grants_.find(token);
        const auto now = std::chrono::system_clock::now();
        if (grant != grants_.end() && grant->second.expires > now) {
            const long long exp = std::chrono::duration_cast<std::chrono::seconds>(
                                      grant->second.expires.time_since_epoch())
                                      .count();
            body = "{\"active\":true,\"username\":" + jsonString(grant->second.user) +
                   ",\"scope\":\"mail\",\"exp\":" + std::to_string(exp) + "}";
        }
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void IntrospectionEndpoint::serve() {
    struct Client {
        int socket;
        std::string bytes;
        Clock::time_point deadline;
    };
    std::vector<Client> clients;
    while (!stop_) {
        std::vector<pollfd> waits{{listener_, POLLIN, 0}};
        for (const Client& client : clients) waits.push_back({client.socket, POLLIN, 0});
        // The limit of 100 ms lets the loop notice stop_ even when no client stirs.
        if (::poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) break;
        if (waits[0].revents & POLLIN) {
            const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The deadline is set once on accepting, so a client sending in small pieces does not
            // extend it.
            if (socket >= 0) clients.push_back({socket, "", Clock::now() + kReadLimit});
        }
        for (std::size_t i = 0; i < clients.size();) {
            Client& client = clients[i];
            bool done = Clock::now() > client.deadline;
            const short events = i + 1 < waits.size() ? waits[i + 1].revents : 0;
            if (!done && (events & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t got = ::recv(client.socket, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    done = true;
                } else {
                    client.bytes.append(buffer, static_cast<std::size_t>(got));
                    if (completeRequest(client.bytes) > 0) {
                        sendAll(client.socket, answer(client.bytes));
                        done = true;
                    } else if (client.bytes.size() > kRequestLimit) {
                        // Too many bytes without a complete request: the client is dropped without
                        // an answer.
                        done = true;
                    }
                }
            }
            if (done) {
                ::close(client.socket);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (const Client& client : clients) ::close(client.socket);
}

}  // namespace vandra::test
