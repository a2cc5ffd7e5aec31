/*
 * Queues a scripted server conversation as closures and plays them in order on one background
 * thread, each working through a Session on the peer's socket and OpenSSL state. The first step
 * that needs a client accepts it. Received bytes go both to received_, the log, and to unread_,
 * from which readLine() cuts lines. Steps and settings must be in place before start(), because
 * the thread reads them without a lock, while mutex_ guards the log, the failure and the client
 * name so that the test may read them during the script. join() gives the verdict.
 */
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstring>

#include "LoopbackListener.h"

namespace vandra::test {

namespace {

// Waits are cut into slices so that the thread notices stop_ soon; with one long poll the
// destructor would have to sit out the step timeout.
constexpr auto kSlice = std::chrono::milliseconds(20);

std::string libraryError() {
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return "no library error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

// Keeps the OpenSSL types out of the header. ssl is declared after context and so is destroyed
// first.
struct TlsPeer::Library {
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;  // set while TLS is on
};

// --- Session ---------------------------------------------------------------

bool TlsPeer::Session::fail(std::string reason) {
    // Keeps the first reason, so a follow-on failure cannot hide the cause. mutex_ is not
    // recursive, so callers must not hold it.
    std::lock_guard lock(peer_.mutex_);
    if (peer_.failure_.empty()) peer_.failure_ = std::move(reason);
    return false;
}

bool TlsPeer::Session::fill() {
    if (!peer_.ensureClient()) return false;
    char chunk[16384];
    SSL* ssl = peer_.library_->ssl.get();
    for (;;) {
        if (ssl) {
            // SSL_get_error() also looks at this thread's error queue, so a stale entry could make
            // a plain want-read look fatal. The other TLS loops clear the queue for the same
            // reason.
            ERR_clear_error();
            size_t got = 0;
            const int called = SSL_read_ex(ssl, chunk, sizeof chunk, &got);
            if (called == 1) {
                peer_.record(chunk, got);
                peer_.unread_.append(chunk, got);
                return true;
            }
            const int error = SSL_get_error(ssl, called);
            // The end of the stream is a failure here, because the calling step still needs data;
            // readToEnd() treats the same event as its goal.
            if (error == SSL_ERROR_ZERO_RETURN) return fail("client ended the TLS session");
            if (!peer_.waitForTls(called, "TLS read")) return false;
            continue;
        }
        if (!peer_.waitFor(peer_.client_, POLLIN)) return fail("timed out waiting for the client");
        const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return fail("client closed");
        if (n < 0) return fail("receive failed: " + std::string(std::strerror(errno)));
        peer_.record(chunk, static_cast<std::size_t>(n));
        peer_.unread_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool TlsPeer::Session::send(std::string_view bytes) {
    if (!peer_.ensureClient()) return false;
    SSL* ssl = peer_.library_->ssl.get();
    while (!bytes.empty()) {
        if (ssl) {
            ERR_clear_error();
            size_t sent = 0;
            // bytes is trimmed only after success, so a retry passes the same buffer and length,
            // as OpenSSL requires.
            const int called = SSL_write_ex(ssl, bytes.data(), bytes.size(), &sent);
            if (called == 1) {
                bytes.remove_prefix(sent);
            } else if (!peer_.waitForTls(called, "TLS write")) {
                return false;
            }
            continue;
        }
        if (!peer_.waitFor(peer_.client_, POLLOUT)) return fail("client did not take our bytes");
        const ssize_t n = ::send(peer_.client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return fail("send failed: " + std::string(std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TlsPeer::Session::readLine(std::string& line) {
    for (;;) {
        // With "EHLO x\r\nMAIL" unread, end is 7: the caller gets the 8 bytes "EHLO x\r\n" and
        // "MAIL" stays for the next step.
        const std::size_t end = peer_.unread_.find('\n');
        if (end != std::string::npos) {
            line = peer_.unread_.substr(0, end + 1);
            peer_.unread_.erase(0, end + 1);
            return true;
        }
        if (!fill()) return false;
    }
}

bool TlsPeer::Session::readToEnd(std::string& bytes) {
    if (!peer_.ensureClient()) return false;
    char chunk[16384];
    for (;;) {
        SSL* ssl = peer_.library_->ssl.get();
        if (ssl) {
            ERR_clear_error();
            size_t got = 0;
            const int called = SSL_read_ex(ssl, chunk, sizeof chunk, &got);
            if (called == 1) {
                peer_.record(chunk, got);
                peer_.unread_.append(chunk, got);
                continue;
            }
            const int error = SSL_get_error(ssl, called);
            // A reset or a bare close also ends the loop, and the step still succeeds. A test that
            // cares how the session ended must check sawCloseNotify().
            if (error == SSL_ERROR_ZERO_RETURN) peer_.sawCloseNotify_ = true;
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
            if (!peer_.waitForTls(called, "TLS read")) return false;
            continue;
        }
        if (!peer_.waitFor(peer_.client_, POLLIN)) return fail("client did not close in time");
        const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        peer_.record(chunk, static_cast<std::size_t>(n));
        peer_.unread_.append(chunk, static_cast<std::size_t>(n));
    }
    // The result begins with whatever earlier steps left unread. A moved-from string has an
    // unspecified value, hence the clear().
    bytes = std::move(peer_.unread_);
    peer_.unread_.clear();
    return true;
}

bool TlsPeer::Session::readHandshakeStart() {
    if (!peer_.ensureClient()) return false;
    if (!peer_.waitFor(peer_.client_, POLLIN)) return fail("no handshake from the client");
    char chunk[16384];
    // These bytes go neither to record() nor to unread_, and OpenSSL never sees them, so a
    // handshake() step could not succeed on this connection afterwards.
    const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
    if (n <= 0) return fail("client closed before its handshake");
    // TLS handshake record: content type 22.
    if (static_cast<unsigned char>(chunk[0]) != 22) return fail("that was not a TLS handshake");
    return true;
}

bool TlsPeer::Session::handshake() {
    if (!peer_.ensureClient()) return false;
    // OpenSSL reads from the socket itself and would miss bytes already buffered here. If the
    // client sends "STARTTLS\r\nEHLO x\r\n" in one go, readLine() leaves "EHLO x\r\n" behind and
    // this step fails with that text.
    if (!peer_.unread_.empty()) return fail("client sent \"" + peer_.unread_ + "\" before TLS");
    Library& library = *peer_.library_;
    library.ssl.reset(SSL_new(library.context.get()));
    SSL* ssl = library.ssl.get();
    if (!ssl || SSL_set_fd(ssl, peer_.client_) != 1) return fail("cannot set up TLS");
    for (;;) {
        ERR_clear_error();
        const int called = SSL_accept(ssl);
        if (called == 1) break;
        if (!peer_.waitForTls(called, "TLS handshake")) return false;
    }
    // The get0 call lends the certificate, so nothing is freed here. name starts zeroed, so a
    // certificate without a common name gives an empty clientName_.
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

TlsPeer::TlsPeer(std::string certificateFile, std::string keyFile)
    : certificateFile_(std::move(certificateFile)),
      keyFile_(std::move(keyFile)),
      library_(std::make_unique<Library>()) {
    const LoopbackListener listener = listenOnLoopback(4);
    listener_ = listener.socket;
    if (listener_ < 0) {
        // port_ stays 0 on this path, so start() does nothing and join() reports this reason.
        failure_ = listener.error;
        return;
    }
    port_ = listener.port;
}

TlsPeer::~TlsPeer() {
    // stop_ is set first so that waits and sleeps end early. dropClient() touches state the thread
    // uses, so it has to follow the join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    dropClient();
    if (listener_ >= 0) ::close(listener_);
}

TlsPeer& TlsPeer::send(std::string text) {
    return custom([text = std::move(text)](Session& s) { return s.send(text); });
}

TlsPeer& TlsPeer::expectLine(std::string expected) {
    return custom([expected = std::move(expected)](Session& s) {
        std::string line;
        if (!s.readLine(line)) return false;
        // Only the received line goes through withoutLineEnd(), so a script gives its expected
        // text without a line end.
        if (withoutLineEnd(line) == expected) return true;
        return s.fail("expected line \"" + expected + "\", got \"" + withoutLineEnd(line) + "\"");
    });
}

TlsPeer& TlsPeer::handshake() {
    return custom([](Session& s) { return s.handshake(); });
}

TlsPeer& TlsPeer::readHandshakeStart() {
    return custom([](Session& s) { return s.readHandshakeStart(); });
}

TlsPeer& TlsPeer::readToEnd() {
    return custom([](Session& s) {
        std::string bytes;
        return s.readToEnd(bytes);
    });
}

TlsPeer& TlsPeer::sleep(std::chrono::milliseconds pause) {
    return custom([this, pause](Session&) {
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kSlice);
        }
        return !stop_;
    });
}

TlsPeer& TlsPeer::close() {
    return custom([this](Session&) {
        dropClient();
        return true;
    });
}

TlsPeer& TlsPeer::closeBare() {
    return custom([this](Session&) {
        // With ssl gone, dropClient() skips SSL_shutdown() and just closes the socket.
        library_->ssl.reset();
        dropClient();
        return true;
    });
}

TlsPeer& TlsPeer::custom(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

TlsPeer& TlsPeer::requestClientCertificate(std::string caFile) {
    clientCaFile_ = std::move(caFile);
    return *this;
}

TlsPeer& TlsPeer::stepTimeout(std::chrono::milliseconds limit) {
    stepTimeout_ = limit;
    return *this;
}

void TlsPeer::start() {
    if (thread_.joinable() || port_ == 0) return;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // Ownership passes to library_ before the checks, so the early returns below leak nothing.
    library_->context.reset(context);
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificateFile_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure_ = "cannot load the server certificate: " + libraryError();
        return;
    }
    if (!clientCaFile_.empty()) {
        if (SSL_CTX_load_verify_locations(context, clientCaFile_.c_str(), nullptr) != 1) {
            failure_ = "cannot load the client CA: " + libraryError();
            return;
        }
        // The context takes ownership of this list. SSL_VERIFY_PEER alone lets a client without a
        // certificate through, but a certificate that fails verification ends the handshake.
        SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(clientCaFile_.c_str()));
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    thread_ = std::thread(&TlsPeer::run, this);
}

::testing::AssertionResult TlsPeer::join() {
    // joined_ remembers an earlier join, so a repeated call gives the same verdict. failure_ is
    // tested before started, so a setup error shows its own reason instead of "never started".
    const bool started = thread_.joinable() || joined_;
    if (thread_.joinable()) thread_.join();
    joined_ = started;
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return ::testing::AssertionFailure() << "TLS peer: " << failure_;
    if (!started) return ::testing::AssertionFailure() << "TLS peer was never started";
    return ::testing::AssertionSuccess();
}

std::string TlsPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string TlsPeer::clientName() const {
    std::lock_guard lock(mutex_);
    return clientName_;
}

void TlsPeer::run() {
    // The library writes with write(2): a client that has gone must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Session session(*this);
    for (auto& step : steps_) {
        if (stop_ || !step(session)) break;
    }
    dropClient();

    // A blocked SIGPIPE stays pending, so it is consumed here with a zero timeout. dropClient()
    // has to run before this, because writing close_notify can raise one too.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
}

bool TlsPeer::ensureClient() {
    // After a close step client_ is -1 again, so a later step that reads or writes would accept a
    // new connection, and received_ would go on growing.
    if (client_ >= 0) return true;
    if (!waitFor(listener_, POLLIN)) {
        Session(*this).fail("no client connected in time");
        return false;
    }
    // The socket is non-blocking so that the TLS calls return with a want-read or want-write
    // instead of hanging past the deadline kept by waitFor().
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_ < 0) {
        Session(*this).fail("accept failed: " + std::string(std::strerror(errno)));
        return false;
    }
    unread_.clear();
    return true;
}

void TlsPeer::dropClient() {
    if (SSL* ssl = library_->ssl.get()) {
        ERR_clear_error();
        SSL_shutdown(ssl);  // one try: close_notify goes out when the socket takes it
        library_->ssl.reset();
    }
    if (client_ < 0) return;
    // Closing a socket with unread input makes TCP send a reset, which can destroy data the client
    // has not read yet. The drained bytes are not recorded.
    char chunk[16384];
    while (::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
    ::close(client_);
    client_ = -1;
    unread_.clear();
}

bool TlsPeer::waitFor(int handle, short events) {
    // Each call gets a fresh deadline, so a step with several waits can outlast stepTimeout_. With
    // a limit of 50 ms the polls end near 20, 40 and 60 ms, and the third gives up.
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout_;
    while (!stop_) {
        pollfd entry{handle, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return false;
}

bool TlsPeer::waitForTls(int libraryResult, const char* what) {
    Session session(*this);
    switch (SSL_get_error(library_->ssl.get(), libraryResult)) {
        case SSL_ERROR_WANT_READ:
            if (waitFor(client_, POLLIN)) return true;
            return session.fail(std::string(what) + ": timed out");
        case SSL_ERROR_WANT_WRITE:
            if (waitFor(client_, POLLOUT)) return true;
            return session.fail(std::string(what) + ": timed out");
        case SSL_ERROR_ZERO_RETURN:
            return session.fail(std::string(what) + ": client ended the session");
        case SSL_ERROR_SYSCALL:
            return session.fail(std::string(what) + ": " +
                                (errno ? std::strerror(errno) : "client closed"));
        default:
            return session.fail(std::string(what) + ": " + libraryError());
    }
}

void TlsPeer::record(const char* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    received_.append(bytes, count);
}

}  // namespace vandra::test
