/*
 * Runs a queue of step functions on one background thread, in the order they were added, until a
 * step returns false. The builder methods wrap a Session call or a lambda and pass it to custom(),
 * so a client is touched only once run() reaches the step. receive() copies incoming bytes both to
 * the record for the test and to the unread bytes, from which the read steps cut their share.
 * While the thread runs, the socket, the TLS session and the unread bytes belong to it alone;
 * received bytes, client name and failure reason are shared under mutex_. Configure first, then
 * start(), then join().
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "LoopbackListener.h"

namespace vandra::test {

namespace {

// Longest single poll or sleep, so a waiting step notices stop_ within about 20 ms.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Line ends and control bytes shown as escapes, so a failure message is readable.
std::string visible(std::string_view bytes) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up compare as large values and not as negative ones: 0xE9
    // comes out as \xe9.
    for (const unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string libraryError() {
    // Peeks at the newest entry and leaves the queue as it is, which is one reason why the TLS
    // read, write and handshake loops clear it before each call.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return "no library error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

// Keeps the file names until setUpTls() loads them. receive() and send() choose between plain and
// TLS I/O by ssl alone, so resetting it puts the connection back to plain bytes.
struct ScriptedPeer::Tls {
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::string certificateFile;
    std::string keyFile;
    std::string clientCaFile;
    // Declared before ssl, so that the session is destroyed before its context.
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;  // set while TLS is on
};

// --- Session ---------------------------------------------------------------

bool ScriptedPeer::Session::fail(std::string reason) {
    // The first reason wins: what fails later is usually a consequence of it. The constant false
    // lets callers write "return fail(...)".
    std::lock_guard lock(peer_.mutex_);
    if (peer_.failure_.empty()) peer_.failure_ = std::move(reason);
    return false;
}

int ScriptedPeer::Session::receive(bool toEnd) {
    char chunk[65536];
    for (;;) {
        SSL* ssl = peer_.tls_ ? peer_.tls_->ssl.get() : nullptr;
        // Reads before it waits: decrypted bytes may already sit inside the session, where poll()
        // on the socket would not show them.
        if (ssl) {
            // SSL_get_error() also looks at this thread's error queue, so an old entry would pass
            // for a failure of this call.
            ERR_clear_error();
            size_t got = 0;
            const int called = SSL_read_ex(ssl, chunk, sizeof chunk, &got);
            if (called == 1) {
                peer_.record(chunk, got);
                peer_.unread_.append(chunk, got);
                return 1;
            }
            const int error = SSL_get_error(ssl, called);
            if (error == SSL_ERROR_ZERO_RETURN) peer_.sawCloseNotify_ = true;
            // When reading to the end, a fatal TLS error ends the data just as close_notify does;
            // sawCloseNotify_ tells the two apart.
            if (toEnd && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return 0;
            if (error == SSL_ERROR_ZERO_RETURN) {
                fail("client ended the TLS session");
                return 0;
            }
            if (!peer_.waitForTls(called, "TLS read")) return -1;
            continue;
        }
        if (!peer_.waitFor(peer_.client_, POLLIN)) {
            if (toEnd) return fail("client did not close in time") ? 1 : -1;
            fail("timed out waiting for the client (unread: \"" + visible(peer_.unread_) + "\")");
            return -1;
        }
        const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
        // Readiness can be gone again by the time of the call. Going round waits anew, with a
        // fresh deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A reset counts as the client's end when reading to the end, but is a failure for the
        // other steps.
        if (n == 0 || (n < 0 && toEnd)) {
            if (!toEnd) fail("client closed (unread: \"" + visible(peer_.unread_) + "\")");
            return 0;
        }
        if (n < 0) {
            fail("receive failed: " + std::string(std::strerror(errno)));
            return -1;
        }
        peer_.record(chunk, static_cast<std::size_t>(n));
        peer_.unread_.append(chunk, static_cast<std::size_t>(n));
        return 1;
    }
}

// One receive into the unread bytes; false with the reason reported when the
// client closed, went silent past the deadline or failed.
bool ScriptedPeer::Session::fill() {
    if (!peer_.ensureClient()) return false;
    return receive(false) > 0;
}

bool ScriptedPeer::Session::send(std::string_view bytes) {
    if (!peer_.ensureClient())
        return fail("no client connected to send \"" + visible(bytes) + "\"");
    // Each round drops what was accepted: if the socket takes 4 of 10 bytes, the next round offers
    // the remaining 6. Empty input still needs a client but sends nothing.
    while (!bytes.empty()) {
        if (SSL* ssl = peer_.tls_ ? peer_.tls_->ssl.get() : nullptr) {
            ERR_clear_error();
            size_t sent = 0;
            const int called = SSL_write_ex(ssl, bytes.data(), bytes.size(), &sent);
            if (called == 1) {
                bytes.remove_prefix(sent);
            } else if (!peer_.waitForTls(called, "TLS write")) {
                return false;
            }
            continue;
        }
        if (!peer_.waitFor(peer_.client_, POLLOUT)) {
            return fail("client did not take \"" + visible(bytes) + "\" in time");
        }
        // MSG_NOSIGNAL turns a vanished client into an EPIPE error, reported below, in place of a
        // SIGPIPE.
        const ssize_t n =
            ::send(peer_.client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return fail("send failed: " + std::string(std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes from the unread bytes first and receives only while they hold no LF. With "A\r\nB" unread,
// line becomes "A\r\n" and "B" stays for the next step. A client that closes after a partial line
// fails the step, and the reason quotes that part.
bool ScriptedPeer::Session::readLine(std::string& line) {
    for (;;) {
        const std::size_t end = peer_.unread_.find('\n');
        if (end != std::string::npos) {
            line = peer_.unread_.substr(0, end + 1);
            peer_.unread_.erase(0, end + 1);
            return true;
        }
        if (!fill()) return false;
    }
}

bool ScriptedPeer::Session::readBytes(std::size_t count, std::string& bytes) {
    // Bytes beyond count stay unread for the next step. A count of 0 succeeds at once, without
    // accepting a client.
    while (peer_.unread_.size() < count) {
        if (!fill()) return false;
    }
    bytes = peer_.unread_.substr(0, count);
    peer_.unread_.erase(0, count);
    return true;
}

bool ScriptedPeer::Session::readToEnd(std::string& bytes) {
    if (!peer_.ensureClient()) return fail("no client connected");
    for (;;) {
        const int got = receive(true);
        if (got < 0) return false;
        if (got == 0) break;
    }
    // Includes what earlier steps left unread. The clear() is needed because a moved-from string
    // has no specified content.
    bytes = std::move(peer_.unread_);
    peer_.unread_.clear();
    return true;
}

bool ScriptedPeer::Session::readHandshakeStart() {
    if (!peer_.ensureClient()) return false;
    if (!peer_.waitFor(peer_.client_, POLLIN)) return fail("no handshake from the client");
    char chunk[16384];
    // Reads straight from the socket, past record() and the unread bytes. The bytes are gone for
    // OpenSSL too, so a handshake() step cannot follow on the same connection; use this to stall
    // or drop a client in mid-handshake.
    const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
    if (n <= 0) return fail("client closed before its handshake");
    // TLS handshake record: content type 22.
    if (static_cast<unsigned char>(chunk[0]) != 22) return fail("that was not a TLS handshake");
    return true;
}

bool ScriptedPeer::Session::handshake() {
    if (!peer_.tls_) return fail("a handshake step on a peer without a certificate");
    if (!peer_.ensureClient()) return false;
    // Bytes read along with the last plain line would never reach OpenSSL, which reads from the
    // socket itself. They are refused here, so data sent ahead of TLS is not mistaken for data
    // sent inside it.
    if (!peer_.unread_.empty())
        return fail("client sent \"" + visible(peer_.unread_) + "\" before TLS");
    Tls& tls = *peer_.tls_;
    tls.ssl.reset(SSL_new(tls.context.get()));
    SSL* ssl = tls.ssl.get();
    if (!ssl || SSL_set_fd(ssl, peer_.client_) != 1) return fail("cannot set up TLS");
    for (;;) {
        ERR_clear_error();
        const int called = SSL_accept(ssl);
        if (called == 1) break;
        if (!peer_.waitForTls(called, "TLS handshake")) return false;
    }
    // A borrowed pointer, owned by the session, so it is not freed. It is null when the client
    // presented no certificate.
    X509* presented = SSL_get0_peer_certificate(ssl);
    if (presented) {
        char name[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(presented), NID_commonName, name,
                                  sizeof name);
        std::lock_guard lock(peer_.mutex_);
        peer_.clientName_ = name;
    }
    return true;
}

// --- the peer --------------------------------------------------------------

ScriptedPeer::ScriptedPeer() {
    const LoopbackListener listener = listenOnLoopback(16);
    listener_ = listener.socket;
    // port_ stays 0, which makes start() return without a thread; join() then reports the
    // listener's error.
    if (listener_ < 0) {
        failure_ = listener.error;
        return;
    }
    port_ = listener.port;
}

// A non-null tls_ is what marks a peer as able to speak TLS. The files are read in start(), so a
// bad path shows up in join() and not here.
ScriptedPeer::ScriptedPeer(std::string certificateFile, std::string keyFile) : ScriptedPeer() {
    tls_ = std::make_unique<Tls>();
    tls_->certificateFile = std::move(certificateFile);
    tls_->keyFile = std::move(keyFile);
}

ScriptedPeer& ScriptedPeer::receiveBuffer(int bytes) {
    // Accepted sockets take the listener's buffer size, window scale included.
    if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return *this;
}

ScriptedPeer::~ScriptedPeer() {
    // The order matters: stop_ ends the thread's waits early, and only after the join may this
    // thread touch client_ and the listener.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    dropClient();
    if (listener_ >= 0) ::close(listener_);
}

// The step owns its text, since it runs after the caller's string may be gone.
ScriptedPeer& ScriptedPeer::send(std::string text) {
    return custom([text = std::move(text)](Session& s) { return s.send(text); });
}

ScriptedPeer& ScriptedPeer::expectLine(std::string expected) {
    return custom([expected = std::move(expected)](Session& s) {
        std::string line;
        if (!s.readLine(line)) return false;
        if (withoutLineEnd(line) == expected) return true;
        return s.fail("expected line \"" + visible(expected) + "\", got \"" + visible(line) + "\"");
    });
}

ScriptedPeer& ScriptedPeer::readLine() {
    return custom([](Session& s) {
        std::string line;
        return s.readLine(line);
    });
}

ScriptedPeer& ScriptedPeer::readUntilLine(std::string last) {
    return custom([last = std::move(last)](Session& s) {
        std::string line;
        do {
            if (!s.readLine(line)) return false;
        } while (withoutLineEnd(line) != last);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::readBytes(std::size_t count) {
    return custom([count](Session& s) {
        std::string bytes;
        return s.readBytes(count, bytes);
    });
}

ScriptedPeer& ScriptedPeer::readToEnd() {
    return custom([](Session& s) {
        std::string bytes;
        return s.readToEnd(bytes);
    });
}

ScriptedPeer& ScriptedPeer::sleep(std::chrono::milliseconds pause) {
    return custom([this, pause](Session&) {
        const auto until = std::chrono::steady_clock::now() + pause;
        // Sleeps in slices: a pause of 50 ms becomes about 20, 20 and 10. A stop ends the script
        // without recording a failure.
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                kSlice, until - std::chrono::steady_clock::now()));
        }
        return !stop_;
    });
}

ScriptedPeer& ScriptedPeer::close() {
    return custom([this](Session&) {
        dropClient();
        return true;
    });
}

ScriptedPeer& ScriptedPeer::closeBare() {
    return custom([this](Session&) {
        // With the session gone, dropClient() finds nothing to shut down and sends no
        // close_notify, but it still drains the socket before closing.
        if (tls_) tls_->ssl.reset();
        dropClient();
        return true;
    });
}

ScriptedPeer& ScriptedPeer::closeUnread() {
    return custom([this](Session&) {
        if (tls_) tls_->ssl.reset();
        // Avoids dropClient() on purpose, because its draining would prevent the reset this step
        // is meant to cause.
        if (client_ >= 0) ::close(client_);
        client_ = -1;
        unread_.clear();
        return true;
    });
}

ScriptedPeer& ScriptedPeer::handshake() {
    return custom([](Session& s) { return s.handshake(); });
}

ScriptedPeer& ScriptedPeer::readHandshakeStart() {
    return custom([](Session& s) { return s.readHandshakeStart(); });
}

ScriptedPeer& ScriptedPeer::requestClientCertificate(std::string caFile) {
    // Takes effect in setUpTls(), so call it before start(). Without a certificate it does
    // nothing.
    if (tls_) tls_->clientCaFile = std::move(caFile);
    return *this;
}

void ScriptedPeer::Session::reset() {
    if (peer_.tls_) peer_.tls_->ssl.reset();  // no close_notify: the point is an abrupt end
    if (peer_.client_ < 0) return;
    // A zero linger time makes close() send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(peer_.client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer_.client_);
    peer_.client_ = -1;
    peer_.unread_.clear();
}

ScriptedPeer& ScriptedPeer::reset() {
    return custom([](Session& session) {
        session.reset();
        return true;
    });
}

ScriptedPeer& ScriptedPeer::custom(Step step) {
    // run() walks this vector without a lock, so add steps only before start().
    steps_.push_back(std::move(step));
    return *this;
}

ScriptedPeer& ScriptedPeer::stepTimeout(std::chrono::milliseconds limit) {
    // A setting, not a step: it applies to the whole script wherever it stands in the chain, and
    // the last call counts.
    stepTimeout_ = limit;
    return *this;
}

bool ScriptedPeer::setUpTls() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // Owned before the checks, so each early return frees it.
    tls_->context.reset(context);
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context, tls_->certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls_->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure_ = "cannot load the server certificate: " + libraryError();
        return false;
    }
    if (!tls_->clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(context, tls_->clientCaFile.c_str(), nullptr) != 1) {
            failure_ = "cannot load the client CA: " + libraryError();
            return false;
        }
        // Only the CA names sent to the client as a hint; the trust itself comes from the call
        // above. The context takes over the list.
        SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(tls_->clientCaFile.c_str()));
        // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client may send no certificate, but one that
        // does not verify breaks the handshake.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    return true;
}

void ScriptedPeer::start() {
    if (thread_.joinable() || port_ == 0) return;
    // On failure no thread starts and failure_ is set, which needs no lock as this thread is still
    // alone.
    if (tls_ && !setUpTls()) return;
    thread_ = std::thread(&ScriptedPeer::run, this);
}

::testing::AssertionResult ScriptedPeer::join() {
    // joined_ remembers a thread already joined, so a second join() gives the same answer.
    const bool started = thread_.joinable() || joined_;
    if (thread_.joinable()) thread_.join();
    joined_ = started;
    std::lock_guard lock(mutex_);
    // Checked before started, so that a listener or certificate error is reported and not hidden
    // behind "never started".
    if (!failure_.empty()) return ::testing::AssertionFailure() << "scripted peer: " << failure_;
    if (!started) return ::testing::AssertionFailure() << "scripted peer was never started";
    return ::testing::AssertionSuccess();
}

std::string ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string ScriptedPeer::clientName() const {
    std::lock_guard lock(mutex_);
    return clientName_;
}

void ScriptedPeer::run() {
    // The TLS library writes with write(2): a client that has gone must not
    // end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Session session(*this);
    for (auto& step : steps_) {
        // A custom step must call fail() to be reported: false alone ends the script, yet leaves
        // join() successful.
        if (stop_ || !step(session)) break;
    }
    dropClient();

    const timespec none{0, 0};
    // Blocked signals stay pending, so they are consumed here. The zero time-out makes each call a
    // poll, and the loop ends when none is left.
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
}

bool ScriptedPeer::ensureClient() {
    // A client that closed its end still counts as current until a step closes it here, so a
    // script needs such a step before it can meet the next client.
    if (client_ >= 0) return true;
    if (!waitFor(listener_, POLLIN)) {
        Session(*this).fail("no client connected in time");
        return false;
    }
    // Non-blocking, so that no TLS call can wait past the step's deadline.
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_ < 0) {
        Session(*this).fail("accept failed: " + std::string(std::strerror(errno)));
        return false;
    }
    ++accepted_;
    // Bytes left from the previous client must not be read as this one's.
    unread_.clear();
    return true;
}

// Takes in what the client already sent before closing: closing over unread
// bytes would reset the connection and could cost the client our last reply.
void ScriptedPeer::dropClient() {
    // The session needs the socket for its close_notify, so it goes first. With no session and no
    // client the whole call does nothing, so run() and the destructor can both make it.
    if (SSL* ssl = tls_ ? tls_->ssl.get() : nullptr) {
        ERR_clear_error();
        SSL_shutdown(ssl);  // one try: close_notify goes out when the socket takes it
        tls_->ssl.reset();
    }
    if (client_ < 0) return;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        record(chunk, static_cast<std::size_t>(n));
    }
    ::close(client_);
    client_ = -1;
    unread_.clear();
}

bool ScriptedPeer::waitFor(int handle, short events) {
    // The deadline covers one wait, not the whole step: a client that sends a byte now and then
    // keeps readLine() going beyond stepTimeout_. It is checked after each slice, so a limit of 50
    // ms gives up at about 60.
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout_;
    while (!stop_) {
        pollfd entry{handle, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
        // Also true for a hang-up or socket error; the caller's next call on the socket then finds
        // out which.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return false;
}

bool ScriptedPeer::waitForTls(int libraryResult, const char* what) {
    Session session(*this);
    // Must follow the failed call directly, as it relies on the session's state and the error
    // queue. The wanted direction is the library's choice: a TLS read may have to wait until the
    // socket can be written.
    switch (SSL_get_error(tls_->ssl.get(), libraryResult)) {
        case SSL_ERROR_WANT_READ:
            if (waitFor(client_, POLLIN)) return true;
            return session.fail(std::string(what) + ": timed out");
        case SSL_ERROR_WANT_WRITE:
            if (waitFor(client_, POLLOUT)) return true;
            return session.fail(std::string(what) + ": timed out");
        case SSL_ERROR_ZERO_RETURN:
            return session.fail(std::string(what) + ": client ended the session");
        case SSL_ERROR_SYSCALL:
            // An errno of 0 means that the connection ended without an error code.
            return session.fail(std::string(what) + ": " +
                                (errno ? std::strerror(errno) : "client closed"));
        default:
            return session.fail(std::string(what) + ": " + libraryError());
    }
}

void ScriptedPeer::record(const char* bytes, std::size_t count) {
    // The test may call received() while the script is still running.
    std::lock_guard lock(mutex_);
    received_.append(bytes, count);
}

}  // namespace vandra::test
