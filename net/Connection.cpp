#include "net/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Text.h"
#include "net/TlsSession.h"

namespace vandra {

namespace {

bool wouldBlock(int result) {
    return result == -EAGAIN || result == -EWOULDBLOCK;  // the same value here, not everywhere
}

// -1 (no limit) for negative seconds; partial milliseconds round up.
int toMilliseconds(int seconds, int microseconds) {
    if (seconds < 0) return -1;
    const long long us = std::max(microseconds, 0);
    const long long total = static_cast<long long>(seconds) * 1000 + (us + 999) / 1000;
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

// RFC 6761: a name in the domain "invalid" never resolves, so the lookup
// answers at once instead of asking the name servers.
bool isReservedInvalid(const char* host) {
    std::string_view name(host);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    constexpr std::string_view kDomain = "invalid";
    if (name.size() < kDomain.size()) return false;
    const std::string_view last = name.substr(name.size() - kDomain.size());
    if (strncasecmp(last.data(), kDomain.data(), kDomain.size()) != 0) return false;
    return name.size() == kDomain.size() || name[name.size() - kDomain.size() - 1] == '.';
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

// POSIX sockets need no library start-up, so nothing is counted here.
Connection::Connection(int flags, char terminator)
    : flags_(flags & ~kClearedFlag), terminator_(terminator) {}

Connection::~Connection() {
    if (connected_) Connection::close();
}

// --- the socket primitives -------------------------------------------------

int Connection::timeout() const {
    return timeoutMs_ < 0 ? -1 : timeoutMs_ / 1000 + (timeoutMs_ % 1000 != 0 ? 1 : 0);
}

void Connection::setTimeout(int seconds) {
    timeoutMs_ = toMilliseconds(seconds, 0);
}

int Connection::timeoutMilliseconds() const {
    return limitedWait(timeoutMs_);
}

void Connection::setTimeoutMilliseconds(int milliseconds) {
    timeoutMs_ = milliseconds < 0 ? -1 : milliseconds;
}

int Connection::waitReadableWithin(int milliseconds) {
    return waitReadable(milliseconds / 1000, (milliseconds % 1000) * 1000);
}

int Connection::noteTls(int result) {
    if (result < 0 && result != -1 && !wouldBlock(result) && tls_) {
        tlsError_ = SharedString(tls_->lastError());
    }
    return result;
}

// Under TLS a wait that the plain socket would spend blocked in the system is
// spent in the session's poll instead, so the time-out still bounds it; a
// non-blocking object never waits there.
int Connection::receiveRaw(char* buffer, int size) {
    if (tls_) {
        const int wait = (flags_ & kNonBlocking) ? 0 : timeoutMilliseconds();
        return noteTls(tls_->read(buffer, size, wait));
    }
    const ssize_t n = ::recv(socket_, buffer, static_cast<size_t>(size), 0);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Connection::peekRaw(char* buffer, int size, bool noWait) {
    if (tls_) {
        const int wait = (noWait || (flags_ & kNonBlocking)) ? 0 : timeoutMilliseconds();
        return noteTls(tls_->peek(buffer, size, wait));
    }
    const ssize_t n =
        ::recv(socket_, buffer, static_cast<size_t>(size), MSG_PEEK | (noWait ? MSG_DONTWAIT : 0));
    return n < 0 ? -errno : static_cast<int>(n);
}

int Connection::sendRaw(const char* data, int length, bool noWait) {
    // The session waits for writability itself, within the time-out: a record
    // it has begun must go out whole before anything else may.
    if (tls_) return noteTls(tls_->write(data, length, timeoutMilliseconds()));
    // MSG_NOSIGNAL: a peer that has gone away is an error result, not the end of the process.
    const ssize_t n = ::send(socket_, data, static_cast<size_t>(length),
                             MSG_NOSIGNAL | (noWait ? MSG_DONTWAIT : 0));
    return n < 0 ? -errno : static_cast<int>(n);
}

// --- waiting ---------------------------------------------------------------

int Connection::pollSocket(short events, int seconds, int microseconds) const {
    const int milliseconds = limitedWait(toMilliseconds(seconds, microseconds));
    // Only plain readiness counts: urgent data would make a reader block on a
    // peek and a writer spin on sends that take nothing.
    pollfd entry{socket_, events, 0};
    const int result = ::poll(&entry, 1, milliseconds);
    return result < 0 ? -1 : result;
}

int Connection::waitReadable(int seconds, int microseconds) {
    if (!connected_) return 0;
    const int flushed = flush();
    if (flushed < 0) return flushed;
    if (buffered_ > 0 && std::memchr(buffer_.get() + readPos_, terminator_, buffered_)) return 1;
    if (tls_) {
        // A readable socket may carry only a session ticket; the session knows.
        return tls_->waitReadable(limitedWait(toMilliseconds(seconds, microseconds)));
    }
    return pollSocket(POLLIN, seconds, microseconds);
}

int Connection::waitWritable(int seconds, int microseconds) {
    if (!connected_) return 0;
    return pollSocket(POLLOUT, seconds, microseconds);
}

// --- reading ---------------------------------------------------------------

char* Connection::receiveBuffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReceiveBlock);
    return buffer_.get();
}

void Connection::consume(char* to, int count) {
    std::memcpy(to, buffer_.get() + readPos_, static_cast<size_t>(count));
    readPos_ += count;
    buffered_ -= count;
    if (buffered_ <= 0) {
        buffered_ = 0;
        readPos_ = 0;
    }
}

// Peeks to learn how much is waiting, then receives exactly that much, so a
// receive never waits for more than the system already holds.
int Connection::refill() {
    char* const block = receiveBuffer();
    const int waiting = peekRaw(block, kReceiveBlock, false);
    if (waiting <= 0) return waiting;
    const int received = receiveRaw(block, waiting);
    if (received <= 0) return received;
    buffered_ = received;
    readPos_ = 0;
    return received;
}

int Connection::readLine(char* buffer, int size) {
    if (size <= 0) return 0;
    const int flushed = flush();
    if (flushed < 0) return flushed;
    int count = 0;
    while (count < size) {
        if (buffered_ <= 0) {
            if (blockingWithTimeout() && waitReadableWithin(timeoutMs_) <= 0) return -1;
            const int got = refill();
            if (got <= 0) return got;
        }
        const char* start = buffer_.get() + readPos_;
        const int room = std::min(size - count, buffered_);
        const void* end = std::memchr(start, terminator_, static_cast<size_t>(room));
        const int take = end ? static_cast<int>(static_cast<const char*>(end) - start) + 1 : room;
        consume(buffer + count, take);
        count += take;
        if (end) return count;
    }
    return count;
}

namespace {

void keepTail(std::string* tail, const char* piece, std::size_t length) {
    if (tail == nullptr) return;
    if (length >= Connection::kLineTail) {
        tail->assign(piece + length - Connection::kLineTail, Connection::kLineTail);
        return;
    }
    tail->append(piece, length);
    if (tail->size() > Connection::kLineTail) tail->erase(0, tail->size() - Connection::kLineTail);
}

}  // namespace

int Connection::readBoundedLine(char* buffer, int size, std::string* tail) {
    if (size <= 0) return -EINVAL;
    if (tail != nullptr) tail->clear();
    // Qualified: a subclass that watches the lines of a message must not see
    // the lines of replies.
    const int got = Connection::readLine(buffer, size);
    if (got == 0) close();
    if (got <= 0) return got;
    keepTail(tail, buffer, static_cast<std::size_t>(got));
    if (buffer[got - 1] == terminator_) return got;

    // The rest of an over-long line belongs to it, not to the next reply.
    char rest[1024];
    for (int dropped = 0;;) {
        const int more = Connection::readLine(rest, static_cast<int>(sizeof rest));
        if (more == 0) close();
        if (more <= 0) return more;
        keepTail(tail, rest, static_cast<std::size_t>(more));
        if (rest[more - 1] == terminator_) return got;
        dropped += more;
        if (dropped > kLineSkipLimit) {
            close();
            return -EMSGSIZE;
        }
    }
}

int Connection::read(char* buffer, int size) {
    if (size <= 0) return 0;
    const int flushed = flush();
    if (flushed < 0) return flushed;
    int count = std::min(size, buffered());
    if (count > 0) consume(buffer, count);
    if (count > 0 && (flags_ & kDatagram)) return count;
    if (count == size) return count;
    for (;;) {
        if (blockingWithTimeout()) {
            const int ready = waitReadableWithin(timeoutMs_);
            if (ready < 0) return count > 0 ? count : ready;
            if (ready == 0) return count;
        }
        if (flags_ & kDatagram) return receiveRaw(buffer + count, size - count);
        char* const block = receiveBuffer();
        const int waiting = peekRaw(block, kReceiveBlock, false);
        if (waiting == -EINTR) continue;
        if (wouldBlock(waiting) || waiting == 0) return count;
        if (waiting < 0) return waiting;
        const int received = receiveRaw(block, waiting);
        if (received <= 0) return count > 0 ? count : received;
        buffered_ = received;
        readPos_ = 0;
        const int take = std::min(size - count, received);
        consume(buffer + count, take);
        return count + take;
    }
}

int Connection::peekByte(char& out) {
    const int flushed = flush();
    if (flushed < 0) return flushed;
    if (buffered_ > 0) {
        out = buffer_[static_cast<size_t>(readPos_)];
        return 1;
    }
    for (;;) {
        if (blockingWithTimeout() && waitReadableWithin(timeoutMs_) <= 0) return -1;
        char byte = 0;
        const int got = peekRaw(&byte, 1, false);
        if (got == -EINTR) continue;
        if (wouldBlock(got)) return 0;
        if (got == 1) out = byte;
        return got;
    }
}

int Connection::peek(char* buffer, int size) {
    if (size <= 0) return 0;
    const int flushed = flush();
    if (flushed < 0) return flushed;
    const int count = std::min(size, buffered());
    if (count > 0) std::memcpy(buffer, buffer_.get() + readPos_, static_cast<size_t>(count));
    if (count == size) return count;
    for (;;) {
        const int ready = waitReadable(0, 0);
        if (ready < 0) return count > 0 ? count : ready;
        if (ready == 0) return count;
        // waitReadable also says yes for a buffered line; the socket itself may
        // hold nothing, and peek promises not to wait.
        const int got = peekRaw(buffer + count, size - count, true);
        if (got == 0) return -ECONNRESET;
        if (got > 0) return count + got;
        if (got == -EINTR) continue;
        if (wouldBlock(got)) return count;
        return got;
    }
}

// --- sending ---------------------------------------------------------------

// With a time-out the sends do not block, so that the wait between two parts
// is the only wait and is bounded; without one a blocking send is the same.
int Connection::sendAll(const char* data, int length) {
    if (length <= 0) return 0;
    const bool noWait = timeoutMs_ >= 0;
    int total = 0;
    for (;;) {
        int sent = sendRaw(data + total, length - total, noWait);
        if (sent < 0) {
            if (!wouldBlock(sent) && sent != -EINTR) return noteWrite(sent);
            sent = 0;
        }
        total += sent;
        if (total >= length) return total;
        if (waitWritable(timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000) <= 0) return noteWrite(-1);
    }
}

int Connection::flush() {
    if (writeFailure_ < 0) return writeFailure_;
    if (pending_ <= 0) return 1;
    const int length = pending_;
    pending_ = 0;  // after a failure the stream is broken; nothing is retried
    const int result = sendAll(output_.get(), length);
    return result < 0 ? result : 1;
}

int Connection::noteWrite(int result) {
    if (result < 0 && writeFailure_ == 0) writeFailure_ = result;
    return result;
}

int Connection::send(const char* data, int length) {
    if (length <= 0) return 0;
    if (!data) return -EFAULT;
    // Buffering for a closed object would report bytes as sent that never go anywhere.
    if (socket_ < 0) return -ENOTCONN;
    // What follows a lost piece would reach the peer with a hole in it.
    if (writeFailure_ < 0) return writeFailure_;
    if (!coalesces()) return sendAll(data, length);
    if (pending_ + length > kOutputBuffer) {
        const int flushed = flush();
        if (flushed < 0) return flushed;
        if (length >= kOutputBuffer) return sendAll(data, length);
    }
    if (!output_) output_ = std::make_unique<char[]>(kOutputBuffer);
    std::memcpy(output_.get() + pending_, data, static_cast<size_t>(length));
    pending_ += length;
    return length;
}

// --- opening and closing ---------------------------------------------------

int Connection::close() {
    if (socket_ >= 0) {
        if (connected_) flush();  // best effort: the goodbye of a session may still be buffered
        // close_notify waits a second at most, or the time-out when shorter.
        if (tls_) tls_->shutdown(limitedWait(timeoutMs_ >= 0 ? std::min(timeoutMs_, 1000) : 1000));
        tls_.reset();
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
    }
    socket_ = -1;
    connected_ = false;
    buffered_ = 0;
    readPos_ = 0;
    pending_ = 0;
    return 1;
}

int Connection::closeSession() {
    return close();
}

int Connection::connect(const SharedString& host, const SharedString& service) {
    if (connected_) closeSession();
    if (socket_ >= 0) close();  // a goodbye that forgot to close still leaves no socket behind
    writeFailure_ = 0;

    const int port = servicePort(service.text());
    // A wrapped-around port would reach a different service.
    if (port < 0 || port > 65535) return -EINVAL;
    sockaddr_in address{};
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int found = lookUpHost(host.text(), address);
    if (found != 1) return found;

    const int type = (flags_ & kRaw) ? SOCK_RAW : (flags_ & kDatagram) ? SOCK_DGRAM : SOCK_STREAM;
    const int protocol = (flags_ & kProtocolIcmp) ? IPPROTO_ICMP : (flags_ & kProtocol2) ? 2 : 0;
    // Close-on-exec: the commands run for each message must not inherit the socket.
    const int handle = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) return -errno;
    auto* remote = reinterpret_cast<const sockaddr*>(&address);
    if (::connect(handle, remote, sizeof address) < 0) {
        const int error = errno;
        ::close(handle);
        return -error;
    }
    if (flags_ & kBind) (void)::bind(handle, remote, sizeof address);
    port_ = port;

    const linger lingerOn{1, 1};
    const int on = 1;
    (void)::setsockopt(handle, SOL_SOCKET, SO_LINGER, &lingerOn, sizeof lingerOn);
    (void)::setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (flags_ & kNonBlocking) {
        const int current = ::fcntl(handle, F_GETFL);
        if (current >= 0) (void)::fcntl(handle, F_SETFL, current | O_NONBLOCK);
    }

    socket_ = handle;
    host_ = host;
    service_ = service;
    buffered_ = 0;
    readPos_ = 0;
    pending_ = 0;
    connected_ = true;
    if (implicitTls_) {
        const int secured = startTls(host);
        if (secured < 0) return secured;
    }
    return 1;
}

int Connection::startTls(const SharedString& serverName) {
    if (!connected_ || socket_ < 0) {
        tlsError_ = "not connected";
        return -ENOTCONN;
    }
    if (tls_) {
        tlsError_ = "TLS is already on";
        return -EALREADY;
    }
    if (!coalesces()) {
        tlsError_ = "TLS needs a stream socket";
        return -EPROTONOSUPPORT;
    }
    // What was sent before the switch belongs to the plain part of the session.
    const int flushed = flush();
    if (flushed < 0) {
        tlsError_ = "the connection failed before the TLS handshake";
        close();
        return flushed;
    }
    // S: 220 Ready to start TLS
    // S: <anything more here came before the handshake, so anyone could have sent it>
    if (buffered_ > 0) {
        tlsError_ = "the server sent more after agreeing to start TLS";
        close();
        return -EPROTO;
    }
    TlsSession::Options options;
    options.serverName = serverName.str();
    options.clientCertificate = clientCertificate_.str();
    options.securityLevel = securityLevel_;
    auto session = std::make_unique<TlsSession>();
    const int result = session->handshake(socket_, options, timeoutMilliseconds());
    if (result < 0) {
        tlsError_ = SharedString(session->lastError());
        close();
        return result;
    }
    tlsError_ = SharedString();
    tls_ = std::move(session);
    return 1;
}

// --- names -----------------------------------------------------------------

int Connection::servicePort(const char* service) {
    if (!service || !*service) return 0;
    const long number = std::strtol(service, nullptr, 10);
    if (number != 0) return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r(service, "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found) {
        return 0;
    }
    return ntohs(static_cast<uint16_t>(found->s_port));
}

int Connection::resolveHost(const char* host, sockaddr_in& address) {
    return lookUpHost(host, address) == 1 ? 1 : 0;
}

int Connection::lookUpHost(const char* host, sockaddr_in& address) {
    if (!host) return kHostNotFound;
    if (std::strtol(host, nullptr, 10) > 0 && !std::strchr(host, ':')) {
        in_addr converted{};
        if (inet_aton(host, &converted) == 0) return kHostNotFound;
        address.sin_family = AF_INET;
        address.sin_addr = converted;
        return 1;
    }
    if (isReservedInvalid(host)) return kHostNotFound;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
    addrinfo* list = nullptr;
    const int looked = getaddrinfo(host, nullptr, &hints, &list);
    if (looked != 0) {
        // EAI_AGAIN, EAI_FAIL, EAI_SYSTEM: the name servers gave no answer,
        // which says nothing about whether the name exists.
        const bool absent =
            looked == EAI_NONAME || looked == EAI_NODATA || looked == EAI_ADDRFAMILY;
        return absent ? kHostNotFound : kNameLookupFailed;
    }
    if (!list) return kHostNotFound;
    std::unique_ptr<addrinfo, AddrInfoFree> owner(list);
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in found{};
        std::memcpy(&found, entry->ai_addr, sizeof found);
        address.sin_family = AF_INET;
        address.sin_addr = found.sin_addr;
        return 1;
    }
    return kHostNotFound;
}

SharedString Connection::localHostName() {
    char name[kHostNameLimit + 1] = {};
    if (::gethostname(name, kHostNameLimit) != 0) return SharedString("localhost");
    name[kHostNameLimit] = '\0';
    if (!name[0]) return SharedString("localhost");
    return SharedString(name);
}

SharedString Connection::localName() const {
    if (socket_ < 0) return localHostName();
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return localHostName();
    }
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&local), length, name, sizeof name, nullptr,
                    0, NI_NAMEREQD) != 0) {
        return localHostName();
    }
    return SharedString(name);
}

int Connection::startingTimeout(int standard) {
    const char* text = std::getenv("VANDRA_WAIT_LIMIT");
    if (text == nullptr || *text == '\0') return standard;
    const int milliseconds = waitLimitMilliseconds();
    if (milliseconds > 0) {
        const long long seconds = (milliseconds + 999LL) / 1000;
        return seconds < standard ? static_cast<int>(seconds) : standard;
    }
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds >= standard) return standard;
    return static_cast<int>(seconds);
}

int Connection::waitLimitMilliseconds() {
    // Read each time: a test may set or clear it while the process runs.
    const char* text = std::getenv("VANDRA_WAIT_LIMIT");
    if (text == nullptr || !Text::isDigit(*text)) return -1;
    char* end = nullptr;
    const long milliseconds = std::strtol(text, &end, 10);
    if (std::strcmp(end, "ms") != 0 || milliseconds < 1 || milliseconds > INT_MAX) return -1;
    return static_cast<int>(milliseconds);
}

int Connection::limitedWait(int milliseconds) {
    if (milliseconds < 0) return milliseconds;
    const int most = waitLimitMilliseconds();
    return most > 0 && milliseconds > most ? most : milliseconds;
}

}  // namespace vandra
