/*
 * Talks to a mail server over one TCP connection, plain at first and through TLS once startTls()
 * has succeeded, and returns its replies as text. connect() has to come first. Bytes received by
 * fill() collect in buffer_, readLine() cuts lines from it, and the SMTP, POP3 and IMAP readers
 * join lines until their protocol marks the end of a reply. Failures put a text in error_ and come
 * back as false or as an empty string.
 */
#include "LineClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandra::test {

namespace {

// Checked only while no line feed is in the buffer, so that a server sending one endless line
// cannot fill the memory.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string sslErrors() {
    std::string text;
    // Reading an error also removes it from the queue, oldest first. Emptying the queue keeps old
    // errors out of the next message.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

}  // namespace

struct LineClient::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) {
            // Sends the closing notice of TLS, for which the socket must still be open. Freeing
            // the SSL object leaves the descriptor alone, as SSL_set_fd does not hand it over.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (context) SSL_CTX_free(context);
    }
};

LineClient::LineClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

LineClient::~LineClient() {
    close();
}

void LineClient::close() {
    // TLS ends before the descriptor is closed. error_ is kept, so connect() can set its message
    // and then clean up; a second call changes nothing.
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool LineClient::connect(const std::string& address, std::uint16_t port) {
    close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + address;
        return false;
    }
    // Opened non-blocking so that the wait for the connection can be limited by poll instead of by
    // the system's own, much longer, limit.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd waiting{fd_, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout_.count())) == 1) {
            // A socket that is ready to write may also have failed. SO_ERROR tells which, and goes
            // into errno for the message below.
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length);
            errno = soError;
            result = soError == 0 ? 0 : -1;
        } else {
            errno = ETIMEDOUT;
        }
    }
    if (result != 0) {
        // The text is built before close(), which could change errno.
        error_ = "connect " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close();
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    timeval limit{};
    // From here on calls block, each for at most timeout_: 1500 ms become 1 s and 500000
    // microseconds. The limit holds for a single read or write and not for a whole reply, and 0
    // would mean no limit.
    limit.tv_sec = static_cast<time_t>(timeout_.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout_.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return true;
}

bool LineClient::startTls(const std::string& caFile, const std::string& hostName) {
    if (fd_ < 0) {
        error_ = "not connected";
        return false;
    }
    // Held locally until the handshake is done, so every failure frees it and leaves tls_ unset.
    // The caller has to ask the server for TLS and read its consent beforehand; no command is sent
    // here.
    auto tls = std::make_unique<Tls>();
    tls->context = SSL_CTX_new(TLS_client_method());
    if (!tls->context ||
        SSL_CTX_load_verify_locations(tls->context, caFile.c_str(), nullptr) != 1) {
        error_ = "cannot load CA file " + caFile + ": " + sslErrors();
        return false;
    }
    // Makes SSL_connect fail if the certificate does not lead to the given CA. SSL_set1_host adds
    // the check of the name in it, and the call after that tells the server which name is wanted.
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER, nullptr);
    tls->ssl = SSL_new(tls->context);
    if (!tls->ssl || SSL_set1_host(tls->ssl, hostName.c_str()) != 1 ||
        SSL_set_tlsext_host_name(tls->ssl, hostName.c_str()) != 1 ||
        SSL_set_fd(tls->ssl, fd_) != 1) {
        error_ = "TLS setup: " + sslErrors();
        return false;
    }
    if (SSL_connect(tls->ssl) != 1) {
        const long verify = SSL_get_verify_result(tls->ssl);
        error_ = "TLS handshake: " + sslErrors();
        // The error queue says only that verification failed; this adds the reason, such as an
        // expired certificate.
        if (verify != X509_V_OK)
            error_ += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        return false;
    }
    // Bytes read before the handshake belong to the plain phase; a server
    // that sends more there is broken, and the caller sees it in its reply.
    buffer_.clear();
    tls_ = std::move(tls);
    return true;
}

bool LineClient::send(std::string_view bytes) {
    if (fd_ < 0) {
        error_ = "not connected";
        return false;
    }
    // A call may take only some of the bytes, so the view shrinks by what was sent until nothing
    // is left.
    while (!bytes.empty()) {
        ssize_t sent = 0;
        if (tls_) {
            const int n = SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
            sent = n > 0 ? n : -1;
        } else {
            // MSG_NOSIGNAL turns a connection closed by the server into an error, where SIGPIPE
            // would end the test process.
            sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        if (sent <= 0) {
            error_ = std::string("send: ") + (errno ? std::strerror(errno) : "failed");
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LineClient::fill() {
    char chunk[4096];
    ssize_t got = 0;
    // Cleared so that a value found below comes from this read; if it is still 0, the TLS error
    // queue is asked instead.
    errno = 0;
    if (tls_) {
        const int n = SSL_read(tls_->ssl, chunk, sizeof chunk);
        // A proper end of TLS is mapped to 0, the value recv gives for a closed connection, so
        // both share one message.
        got = n > 0 ? n : (SSL_get_error(tls_->ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    } else {
        got = ::recv(fd_, chunk, sizeof chunk, 0);
    }
    if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got == 0) {
        error_ = "connection closed by the server";
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        error_ = "no answer within " + std::to_string(timeout_.count()) + " ms";
    } else {
        error_ = std::string("receive: ") + (errno ? std::strerror(errno) : sslErrors());
    }
    return false;
}

bool LineClient::readLine(std::string& line) {
    if (fd_ < 0) {
        error_ = "not connected";
        return false;
    }
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line.assign(buffer_, 0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // What follows the line stays for the next call: from "250-A\r\n250 B\r\n" this one
            // returns 250-A and the next 250 B.
            buffer_.erase(0, end + 1);
            return true;
        }
        if (buffer_.size() > kMaxLine) {
            error_ = "line longer than " + std::to_string(kMaxLine) + " bytes";
            return false;
        }
        if (!fill()) return false;
    }
}

std::string LineClient::readSmtpReply() {
    std::string reply;
    for (std::string line; readLine(line);) {
        if (!reply.empty()) reply += '\n';
        reply += line;
        // S: 250-PIPELINING ... 250 CHUNKING
        if (line.size() < 4 || line[3] != '-') return reply;
    }
    return {};
}

std::string LineClient::readPop3Reply(bool multiLine) {
    std::string reply;
    if (!readLine(reply)) return {};
    // An error answer has no further lines even where success would have them, and waiting for the
    // closing dot would run into the timeout.
    if (!multiLine || reply.rfind("+OK", 0) != 0) return reply;
    for (std::string line; readLine(line);) {
        if (line == ".") return reply;
        reply += '\n';
        // The server doubles a dot at the start of a line, so "..x" becomes ".x". The single dot
        // that ends the reply is tested first and is not returned.
        reply += line.rfind("..", 0) == 0 ? line.substr(1) : line;
    }
    return {};
}

std::string LineClient::readImapReply(std::string_view tag) {
    // The blank belongs to the comparison: without it the tag a1 would also match a line that
    // starts with a10. Lines before the tagged one are kept in the reply.
    const std::string prefix = std::string(tag) + ' ';
    std::string reply;
    for (std::string line; readLine(line);) {
        if (!reply.empty()) reply += '\n';
        reply += line;
        if (line.rfind(prefix, 0) == 0) return reply;
    }
    return {};
}

std::string LineClient::smtp(std::string_view command) {
    // Empty when sending or reading failed; error_ then tells which, and the same holds for pop3()
    // and imap().
    return sendLine(command) ? readSmtpReply() : std::string();
}

std::string LineClient::pop3(std::string_view command, bool multiLine) {
    return sendLine(command) ? readPop3Reply(multiLine) : std::string();
}

std::string LineClient::imap(std::string_view tag, std::string_view command) {
    return sendLine(std::string(tag) + ' ' + std::string(command)) ? readImapReply(tag)
                                                                   : std::string();
}

}  // namespace vandra::test
