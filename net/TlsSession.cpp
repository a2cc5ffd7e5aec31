/*
 * Runs the client side of one TLS session over a socket that is already connected, driving OpenSSL
 * through a small socket layer of its own. handshake comes first: it has setUp configure the
 * library and the certificate check, makes the socket non-blocking and connects; reading and
 * writing work only after it succeeded. The handshake, reads, peeks and writes go through
 * transfer, which repeats a library call until it completes or its deadline passes, while settle
 * decides whether to wait or to give up. A failure recorded by fail is returned by later
 * transfers, so a broken session is not used again.
 */
#include "net/TlsSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace vandra {

namespace {

// What the socket calls of one session report to it. The library sees only -1
// and a retry flag from a failed call, so the errno is kept here.
struct SocketIo {
    int socket = -1;
    // Cleared by transfer before each library call, so a nonzero value in settle comes from the
    // call just made.
    int error = 0;
    bool endOfStream = false;
};

// The pointer is the one setUp stores with BIO_set_data; the BIO does not own what it points to.
SocketIo* ioOf(BIO* bio) {
    return static_cast<SocketIo*>(BIO_get_data(bio));
}

// After these errors the same call can be repeated. The socket callbacks flag them as retries, so
// the library reports that it wants to read or write instead of a failure.
bool isTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The library's own socket layer writes with write(2), which raises SIGPIPE
// when the peer has gone; this one sends with MSG_NOSIGNAL instead.
int bioWrite(BIO* bio, const char* data, int length) {
    SocketIo* io = ioOf(bio);
    // A flag left from an earlier call would make a real error look like a retry.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(io->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    io->error = errno;
    if (isTransient(io->error)) BIO_set_retry_write(bio);
    return -1;
}

int bioRead(BIO* bio, char* buffer, int size) {
    SocketIo* io = ioOf(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(io->socket, buffer, static_cast<size_t>(size), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        // The flag stays set for the rest of the session; bioControl passes it to the library, and
        // settle uses it to word a failed handshake.
        io->endOfStream = true;
        return 0;
    }
    io->error = errno;
    if (isTransient(io->error)) BIO_set_retry_read(bio);
    return -1;
}

long bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            // Nothing is buffered here, so a flush has no work to do, but it must report success:
            // the library flushes its handshake messages and cannot go on after a 0.
            return 1;
        // The library asks this to tell a bare close from a broken read.
        case BIO_CTRL_EOF:
            return ioOf(bio)->endOfStream ? 1 : 0;
        default:
            return 0;
    }
}

int bioCreate(BIO* bio) {
    // With a create callback the BIO starts uninitialised, and the library refuses to read or
    // write through it until this is set.
    BIO_set_init(bio, 1);
    return 1;
}

struct MethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

// One method for the process: the library hands out only a few type numbers.
BIO_METHOD* socketMethod() {
    // Built on first use and kept until the process ends. If the library cannot make it, the null
    // is kept as well, and setUp reports it as -ENOMEM.
    static const std::unique_ptr<BIO_METHOD, MethodFree> method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        if (made) {
            BIO_meth_set_write(made, bioWrite);
            BIO_meth_set_read(made, bioRead);
            BIO_meth_set_ctrl(made, bioControl);
            BIO_meth_set_create(made, bioCreate);
        }
        return std::unique_ptr<BIO_METHOD, MethodFree>(made);
    }();
    return method.get();
}

// An encrypted key would otherwise make the library prompt on the terminal,
// which hangs a CGI run and any unattended one.
int noPassphrase(char*, int, int, void*) {
    // The result is the passphrase's length: 0 supplies none, and the library goes on without
    // asking.
    return 0;
}

using Clock = std::chrono::steady_clock;

// -1: no deadline.
long long deadlineAfter(int waitMilliseconds) {
    // A negative wait stays "no deadline". Otherwise the result is a point on the steady clock, so
    // changes to the system time do not matter: at 5000 ms, a wait of 300 gives 5300. A wait of 0
    // gives the present time, which waitSocket uses.
    if (waitMilliseconds < 0) return -1;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return now.count() + waitMilliseconds;
}

// 1 ready (or in error, which the next call reports), 0 deadline passed, -1 poll failed.
int waitSocket(int socket, short events, long long deadline) {
    for (;;) {
        int milliseconds = -1;
        if (deadline >= 0) {
            // Worked out again each round, so an interrupted poll does not restart the wait. With
            // a deadline of 5300, a clock at 5120 leaves 180 ms; at 5400 the -100 becomes 0, since
            // a negative timeout would make poll wait forever.
            const long long left = deadline - deadlineAfter(0);
            milliseconds = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// The library's newest error in words, or fallback when it has none.
std::string libraryError(const char* fallback) {
    // Peeking leaves the entry queued, so the answer is only meaningful if the queue was cleared
    // before the failing operation, as handshake and transfer do.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    if (reason) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isAddressLiteral(const std::string& name) {
    // Sized for IPv6, which also holds the shorter IPv4 form; only the success of the parse
    // matters.
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), scratch) == 1 ||
           inet_pton(AF_INET6, name.c_str(), scratch) == 1;
}

}  // namespace

// Lives on the heap behind library_, so the address of io given to the BIO holds for the life of
// the session. ssl is declared after context and is therefore freed before it.
struct TlsSession::Library {
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }  // frees the BIO with it
    };
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
    SocketIo io;
};

TlsSession::TlsSession() : library_(std::make_unique<Library>()) {}

// Defined here because deleting Library needs its full type. It sends no close_notify, which is
// the job of shutdown, and the socket is left open for its owner.
TlsSession::~TlsSession() = default;

// The result must be negative, because a failure_ of 0 means the session is usable. It is handed
// back so that callers can record and return in one statement.
int TlsSession::fail(int result, std::string message) {
    failure_ = result;
    error_ = std::move(message);
    return result;
}

int TlsSession::setUp(const Options& options) {
    // Without a name, a valid certificate issued to some other host would pass the check.
    if (options.serverName.empty()) {
        return fail(-EINVAL, "no server name to check the server's certificate against");
    }
    library_->context.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* context = library_->context.get();
    if (!context) return fail(-ENOMEM, libraryError("cannot set up TLS"));
    // A level of 0 or below keeps the library's default.
    if (options.securityLevel > 0) SSL_CTX_set_security_level(context, options.securityLevel);
    // Many servers end a session with a bare close; the protocols above see a
    // cut reply by their own framing, so this is the end of the stream.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let a write return after one record, so it may report 16384 of 40000 bytes.
    // The moving buffer lets a write that had to wait be repeated from another address, as long as
    // the bytes are the same.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        return fail(-EINVAL, libraryError("cannot load the system's CA certificates"));
    }
    if (!options.clientCertificate.empty()) {
        const char* file = options.clientCertificate.c_str();
        // Must be set before the key is loaded, since loading is what asks for the passphrase.
        SSL_CTX_set_default_passwd_cb(context, noPassphrase);
        // One PEM file supplies both the certificate chain and the key; the last check makes sure
        // that the two belong together.
        if (SSL_CTX_use_certificate_chain_file(context, file) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, file, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(context) != 1) {
            return fail(-EINVAL, "cannot use the client certificate \"" +
                                     options.clientCertificate +
                                     "\": " + libraryError("no certificate and key"));
        }
    }

    // The new session copies the context's settings, so the options, mode, verification and
    // certificate have to be in place by now.
    library_->ssl.reset(SSL_new(context));
    SSL* ssl = library_->ssl.get();
    BIO_METHOD* method = socketMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!ssl || !bio) {
        // The BIO has no owner yet if only SSL_new failed; freeing a null one does nothing.
        BIO_free(bio);
        return fail(-ENOMEM, libraryError("cannot set up TLS"));
    }
    BIO_set_data(bio, &library_->io);
    // One BIO serves both directions, and ssl takes over its single reference.
    SSL_set_bio(ssl, bio, bio);

    const std::string& name = options.serverName;
    if (isAddressLiteral(name)) {
        // No SNI for an address (RFC 6066); the certificate must list it as an IP entry.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) {
            return fail(-EINVAL, "cannot check the certificate against " + name);
        }
    } else {
        // A wildcard must stand for a whole label: "*.example.com" can match, "w*.example.com"
        // cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call tells the server which certificate to present, the second sets the name
        // that certificate must carry.
        if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
            SSL_set1_host(ssl, name.c_str()) != 1) {
            return fail(-EINVAL, "cannot check the certificate against \"" + name + "\"");
        }
    }
    return 1;
}

// Returns 1 or a negative result. An object serves one attempt: a further call gives -EALREADY and
// records it, which also ends a session that was working.
int TlsSession::handshake(int socket, const Options& options, int waitMilliseconds) {
    if (library_->ssl || failure_) return fail(-EALREADY, "a TLS session was already started");
    ERR_clear_error();
    // Done before the socket is touched, so a bad configuration leaves its flags unchanged.
    const int ready = setUp(options);
    if (ready < 0) return ready;
    library_->io.socket = socket;
    const int current = ::fcntl(socket, F_GETFL);
    // A blocking socket would wait inside send or recv, where the deadline has no effect. The flag
    // is not taken back later.
    if (current < 0 || ::fcntl(socket, F_SETFL, current | O_NONBLOCK) < 0) {
        const int error = errno;
        return fail(-error, std::string("cannot prepare the socket: ") + std::strerror(error));
    }
    const int result = transfer(Step::Handshake, nullptr, nullptr, 0, waitMilliseconds);
    // transfer does not record running out of time, but a half-done handshake cannot be used, so
    // it becomes a lasting failure here.
    if (result == -1 || result == -EAGAIN) return fail(-1, "the TLS handshake timed out");
    if (result < 0) return result;
    established_ = true;
    return 1;
}

// Returns the byte count (1 for a handshake), 0 at the end of the stream or for a size of 0 or
// less, -1 when the deadline passed, and -EAGAIN when a wait of 0 found the call unable to finish.
// Those last two are not recorded, so the caller may try again; failures from settle or poll are.
int TlsSession::transfer(Step step, char* into, const char* from, int size, int waitMilliseconds) {
    if (failure_) return failure_;
    SSL* ssl = library_->ssl.get();
    if (!ssl || (step != Step::Handshake && !established_)) return -ENOTCONN;
    if (step != Step::Handshake && size <= 0) return 0;
    // One deadline covers the whole loop, so records that arrive without completing the call do
    // not extend the wait.
    const long long deadline = deadlineAfter(waitMilliseconds);
    const auto count = static_cast<size_t>(size);
    for (;;) {
        // The error queue belongs to the thread: an old entry would be taken for ours.
        ERR_clear_error();
        library_->io.error = 0;
        size_t done = 0;
        int called = 0;
        switch (step) {
            case Step::Handshake:
                called = SSL_connect(ssl);
                break;
            case Step::Read:
                called = SSL_read_ex(ssl, into, count, &done);
                break;
            case Step::Peek:
                called = SSL_peek_ex(ssl, into, count, &done);
                break;
            case Step::Write:
                called = SSL_write_ex(ssl, from, count, &done);
                break;
        }
        if (called == 1) return step == Step::Handshake ? 1 : static_cast<int>(done);
        int result = 0;
        // The direction comes from the library, not from the step: a read may first have to send
        // something, and a write may have to receive.
        const short events = settle(step, called, result);
        if (events == 0) return result;
        // Tested after the call, so a wait of 0 still makes one full attempt.
        if (waitMilliseconds == 0) return -EAGAIN;
        const int waited = waitSocket(library_->io.socket, events, deadline);
        if (waited == 0) return -1;
        if (waited < 0) {
            // Saved first, because building the message may change errno.
            const int error = errno;
            return fail(-error, std::string("poll failed: ") + std::strerror(error));
        }
    }
}

// Returns the poll events to wait for, leaving result alone, or 0 with result set. It has to
// follow the library call directly, since SSL_get_error also looks at the thread's error queue.
short TlsSession::settle(Step step, int libraryResult, int& result) {
    SSL* ssl = library_->ssl.get();
    const SocketIo& io = library_->io;
    const bool handshaking = step == Step::Handshake;
    const char* closedDuringHandshake = "the server closed the connection during the TLS handshake";
    switch (SSL_get_error(ssl, libraryResult)) {
        case SSL_ERROR_WANT_READ:
            return POLLIN;
        case SSL_ERROR_WANT_WRITE:
            return POLLOUT;
        case SSL_ERROR_ZERO_RETURN:
            if (handshaking) {
                result = fail(-ECONNRESET, closedDuringHandshake);
            } else if (step == Step::Write) {
                result = fail(-EPIPE, "the server has ended the TLS session");
            } else {
                // An orderly end is no failure and is not recorded, so a later read reports 0
                // again.
                result = 0;
            }
            return 0;
        case SSL_ERROR_SYSCALL:
            // A saved errno means the socket itself failed; without one the connection simply
            // ended.
            if (io.error != 0) {
                const std::string what = handshaking ? "the TLS handshake failed: " : "";
                result = fail(-io.error, what + std::strerror(io.error));
            } else if (handshaking) {
                result = fail(-ECONNRESET, closedDuringHandshake);
            } else if (step == Step::Write) {
                result = fail(-EPIPE, "the server has ended the TLS session");
            } else {
                result = 0;  // a bare close
            }
            return 0;
        case SSL_ERROR_SSL:
            if (handshaking) {
                // Asked first because it gives the precise reason, such as an expired certificate
                // or a wrong host name, where the error queue only says that verification failed.
                const long verified = SSL_get_verify_result(ssl);
                if (verified != X509_V_OK) {
                    result =
                        fail(-EPROTO, std::string("the server's certificate is not trusted: ") +
                                          X509_verify_cert_error_string(verified));
                } else if (io.endOfStream) {
                    result = fail(-ECONNRESET, closedDuringHandshake);
                } else {
                    result = fail(-EPROTO,
                                  "the TLS handshake failed: " + libraryError("protocol error"));
                }
            } else {
                result = fail(-EPROTO, "TLS failure: " + libraryError("protocol error"));
            }
            return 0;
        default:
            result = fail(-EPROTO, "TLS failure: " + libraryError("unexpected state"));
            return 0;
    }
}

int TlsSession::read(char* buffer, int size, int waitMilliseconds) {
    return transfer(Step::Read, buffer, nullptr, size, waitMilliseconds);
}

// The bytes stay in the library, and the next read returns them again.
int TlsSession::peek(char* buffer, int size, int waitMilliseconds) {
    return transfer(Step::Peek, buffer, nullptr, size, waitMilliseconds);
}

// May take fewer bytes than length, so the caller goes on from the returned count. After -1 or
// -EAGAIN it must offer the same bytes again.
int TlsSession::write(const char* data, int length, int waitMilliseconds) {
    return transfer(Step::Write, nullptr, data, length, waitMilliseconds);
}

// Counts bytes already decrypted but not yet read. They have left the socket, so poll would not
// announce them.
int TlsSession::pending() const {
    const SSL* ssl = library_->ssl.get();
    return ssl && established_ && !failure_ ? SSL_pending(ssl) : 0;
}

int TlsSession::waitReadable(int waitMilliseconds) {
    // Answering "readable" sends the caller on to read, which returns the failure or -ENOTCONN at
    // once instead of after a pointless wait.
    if (failure_ || !established_) return 1;
    if (pending() > 0) return 1;
    // A one-byte peek makes the library take in whole records: data counts,
    // a session ticket or a key update is absorbed and the wait goes on.
    char byte = 0;
    const long long deadline = deadlineAfter(waitMilliseconds);
    for (;;) {
        // A wait of 0 keeps the waiting in this loop, under its own deadline.
        const int got = transfer(Step::Peek, &byte, nullptr, 1, 0);
        if (got != -EAGAIN) return 1;  // data, the end of the stream or a failure to report
        const short events = SSL_want_write(library_->ssl.get()) ? POLLOUT : POLLIN;
        const int waited = waitSocket(library_->io.socket, events, deadline);
        if (waited <= 0) return waited;
    }
}

void TlsSession::shutdown(int waitMilliseconds) {
    SSL* ssl = library_->ssl.get();
    // After a fatal error the library must not be asked to shut down, and a session that was never
    // established has nothing to close.
    if (!ssl || !established_ || failure_ || shutDown_) return;
    // Set before trying, so a close that runs out of time is not attempted again.
    shutDown_ = true;
    const long long deadline = deadlineAfter(waitMilliseconds);
    for (;;) {
        ERR_clear_error();
        const int done = SSL_shutdown(ssl);
        // 0: ours is sent; the peer's close_notify is not worth waiting for.
        if (done >= 0) return;
        // Only a full send buffer is worth another try; after other errors the notice cannot be
        // sent, and the caller is not told.
        if (SSL_get_error(ssl, done) != SSL_ERROR_WANT_WRITE) return;
        if (waitSocket(library_->io.socket, POLLOUT, deadline) <= 0) return;
    }
}

}  // namespace vandra
