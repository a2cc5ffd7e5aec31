// TlsSession: the client side of one TLS session over a connected stream socket.
//
// Owns its OpenSSL context and session (TLS 1.2 and 1.3 as the library offers
// them, RFC 8446 / RFC 5246). The peer's certificate chain is verified against
// the system's CA store (the library's default paths, so SSL_CERT_FILE and
// SSL_CERT_DIR steer it) and its name against the server name (RFC 6125: DNS
// names without partial wildcards, an address literal against the IP entries);
// the server name also goes out as SNI unless it is an address. Optionally a
// client certificate with its key (one PEM file, never a passphrase prompt) and
// the library's security level.
//
// The socket is switched to non-blocking mode for the session's life and every
// wait is a poll with a deadline, so no operation blocks past its wait:
// waitMilliseconds -1 waits without limit, 0 not at all, n at most n ms in all.
// Writes never raise SIGPIPE.
//
// Results (base/Status.h): handshake 1; read, peek and write the byte count
// (read and peek 0 at the end of the stream: the peer's close_notify, or a bare
// close, which the mail protocols detect by their own framing); -1 when the
// wait ran out; -EAGAIN when no wait was allowed and nothing could move;
// -ECONNRESET when the peer closed during the handshake; -EPROTO for a TLS
// failure (an alert, a certificate that does not verify); -EINVAL for a setup
// the library refuses (no server name, an unusable client certificate); other
// -errno from the socket. After a failure every transfer returns that failure
// again. lastError() tells what went wrong in words.
//
// Limits: reads and writes of at most INT_MAX bytes; shutdown sends
// close_notify within its wait and does not wait for the peer's.
#pragma once

#include <memory>
#include <string>

namespace vandra {

class TlsSession {
  public:
    struct Options {
        std::string serverName;         // the name the certificate must carry
        std::string clientCertificate;  // PEM file with certificate and key; empty: none
        int securityLevel = 0;          // above 0: the library's security level
    };

    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Sets up the session and runs the client handshake on socket, all of it
    // within waitMilliseconds.
    int handshake(int socket, const Options& options, int waitMilliseconds);

    int read(char* buffer, int size, int waitMilliseconds);
    int peek(char* buffer, int size, int waitMilliseconds);
    int write(const char* data, int length, int waitMilliseconds);

    // 1 when a read would not block (decrypted data waiting, the end of the
    // stream or a failure to report), 0 when the wait ran out, -1 when the
    // poll failed. Records that carry no data (session tickets) are taken in
    // without counting as readable.
    int waitReadable(int waitMilliseconds);
    // Decrypted bytes ready to be read without touching the socket.
    int pending() const;

    // Sends close_notify (once, and only after a sound session).
    void shutdown(int waitMilliseconds);

    bool isEstablished() const { return established_; }
    const std::string& lastError() const { return error_; }

  private:
    enum class Step { Handshake, Read, Peek, Write };
    // Reads and peeks fill into, writes take from; the other is null.
    int transfer(Step step, char* into, const char* from, int size, int waitMilliseconds);
    // After a library call that did not complete: the poll events to wait for
    // before calling again, or 0 with the final result in result.
    short settle(Step step, int libraryResult, int& result);
    int fail(int result, std::string message);
    int setUp(const Options& options);

    struct Library;
    std::unique_ptr<Library> library_;
    bool established_ = false;
    bool shutDown_ = false;
    int failure_ = 0;
    std::string error_;
};

}  // namespace vandra
