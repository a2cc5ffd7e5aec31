// Connection: the one TCP (or raw) socket class every network client builds on.
//
// Opens one blocking IPv4 connection to a host and service, buffers what it
// receives (at most kReceiveBlock bytes per receive), reads lines and blocks,
// peeks, sends with a per-operation time-out and closes. Protocol classes
// derive from it and add their commands; closeSession is their goodbye (here
// it only closes).
//
// Results: 1 or more success (or a byte count), 0 end of stream / nothing,
// -1 time-out, -errno a socket failure (-ECONNRESET for a peer that closed
// under peek). The time-out applies to each wait for data; -1 waits forever.
// It is kept in milliseconds: setTimeout takes whole seconds and timeout()
// tells whole seconds (a part of one counts as one), setTimeoutMilliseconds
// and timeoutMilliseconds the exact value.
// A host name that cannot be resolved makes connect return kHostNotFound
// (the name has no IPv4 address, or it is not a valid dotted address) or
// kNameLookupFailed (no answer could be had: the name servers failed or did
// not answer). Names under the reserved domain "invalid" (RFC 6761) are not
// found without asking anyone.
//
// Output on stream sockets is coalesced: send copies pieces that fit into a
// 64 KiB output buffer and reports them as sent; the buffer goes out when the
// next piece does not fit, on flush(), and before anything waits for or reads
// input (read, readLine, peek, peekByte, waitReadable) or closes. A failure of
// such a flush is reported by the operation that triggered it, and what was
// still buffered is dropped. Datagram and raw sockets send every piece at once,
// so their packet boundaries stay as the caller made them. Code that touches
// the socket handle directly must call flush() first.
//
// The first send that fails (a time-out or a socket error, also one of a
// flush) is remembered until the next connect: every later send and flush
// returns it at once without touching the socket, since what would follow a
// lost piece could only reach the peer with a hole in it; writeFailure()
// tells it (0 while all went out).
//
// Sends honour the time-out even on a blocking socket: the bytes the system
// takes at once go out, and each further part waits at most the time-out for
// the socket to become writable (-1 when it does not). A peer that has gone
// away gives -EPIPE or -ECONNRESET, never a signal.
//
// TLS lives below all of this: once startTls has succeeded (or connect did it
// at once, with setImplicitTls), every read, peek, wait and send goes through
// the session, with the same results and time-outs, so nothing above asks
// whether TLS is on. startTls verifies the server's certificate against the
// system's CA store and the given name, all within one time-out (-1: no
// limit), and presents the client certificate when one is set (a key under a
// passphrase is refused, never prompted for); it refuses to start over input that
// arrived in the clear after the last line read (it could only have been
// injected before the handshake). Any failure of startTls other than a misuse
// closes the connection, so nothing more goes out in the clear. close sends
// close_notify, waiting at most a second for the socket to take it.
// startTls: 1, -1 time-out, -ECONNRESET peer closed during the handshake,
// -EPROTO certificate or TLS failure, -EINVAL unusable client certificate or
// no name; misuse: -ENOTCONN, -EALREADY (TLS already on), -EPROTONOSUPPORT
// (not a stream socket). lastTlsError() then says why in words. Code that
// touches the socket handle directly bypasses the session.
//
// readBoundedLine is the reply readers' line: the first size bytes of a line
// are kept, the rest of a longer one is read and dropped (so the next reply
// never starts inside this one), and the end of the stream closes the
// connection, since a server that has gone sends nothing more. It returns the
// kept count (a cut line does not end with the terminator); 0 at the end of
// the stream (closed); -1 on a time-out; -EMSGSIZE for a line that does not
// end within kLineSkipLimit bytes (closed, since what follows cannot be told
// apart from it; the buffer holds the line's first size bytes); -errno for a
// socket failure; -EINVAL for a size below 1.
//
// Limits: a receive takes at most kReceiveBlock bytes (64 KiB, so that a
// message streams in few system calls); the local host name at most 256;
// ports outside 0..65535 are refused by connect (-EINVAL); readBoundedLine
// drops at most kLineSkipLimit bytes of one line.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class TlsSession;

class Connection {
public:
    // Socket flags given at construction.
    static constexpr int kNonBlocking = 0x1;
    static constexpr int kDatagram = 0x10;
    static constexpr int kBind = 0x20;
    static constexpr int kRaw = 0x40;
    static constexpr int kProtocolIcmp = 0x100;
    static constexpr int kProtocol2 = 0x200;
    // A bit with no meaning here: always cleared, so flags() never shows it.
    static constexpr int kClearedFlag = 0x2;
    // The most one receive takes; also the size of the receive buffer.
    static constexpr int kReceiveBlock = 64 * 1024;
    static constexpr int kOutputBuffer = 64 * 1024;
    static constexpr int kHostNameLimit = 256;
    // The most readBoundedLine reads and drops of one over-long line.
    static constexpr int kLineSkipLimit = 1024 * 1024;
    // How many of a line's last bytes readBoundedLine hands back.
    static constexpr std::size_t kLineTail = 32;
    // The results of a failed name lookup: beyond every errno value, so that
    // they are never taken for a socket error.
    static constexpr int kHostNotFound = -11001;
    static constexpr int kNameLookupFailed = -11002;

    explicit Connection(int flags = 0, char terminator = '\n');
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual int waitReadable(int seconds, int microseconds);
    virtual int read(char* buffer, int size);
    virtual int peekByte(char& out);
    virtual int peek(char* buffer, int size);
    virtual int readLine(char* buffer, int size);
    virtual int send(const char* data, int length);
    virtual int close();
    virtual int connect(const SharedString& host, const SharedString& service);
    virtual int closeSession();

    // One line into buffer, cut to size (see above). tail, when given,
    // receives the last kLineTail bytes of the whole line as it came, the
    // dropped part included, so that a caller can see how a cut line ended.
    int readBoundedLine(char* buffer, int size, std::string* tail = nullptr);

    // Sends whatever send has buffered: 1 (also when nothing was buffered),
    // -1 on a time-out, or the negated socket error.
    int flush();

    int waitWritable(int seconds, int microseconds);

    // Runs the TLS handshake over the connected socket; serverName is the name
    // the certificate must carry (a host name, or an address literal).
    int startTls(const SharedString& serverName);
    // When on, connect starts TLS at once, checked against the host it was given.
    void setImplicitTls(bool on) { implicitTls_ = on; }
    bool implicitTls() const { return implicitTls_; }
    // A PEM file holding the client certificate and its key; empty: none.
    void setClientCertificate(const SharedString& path) { clientCertificate_ = path; }
    // Above 0: the TLS library's security level; 0 leaves its default.
    void setSecurityLevel(int level) { securityLevel_ = level; }
    bool isTlsActive() const { return tls_ != nullptr; }
    // Why the last startTls or TLS transfer failed; empty after a success.
    const SharedString& lastTlsError() const { return tlsError_; }

    // Dotted address when the text starts with a positive number and has no
    // colon, otherwise the first IPv4 address of a name lookup. Sets the family
    // and the address (the port is left as it was). 1, or 0 when the text does
    // not convert or the lookup finds nothing.
    static int resolveHost(const char* host, sockaddr_in& address);
    // The same, telling the failures apart: 1, kHostNotFound or
    // kNameLookupFailed.
    static int lookUpHost(const char* host, sockaddr_in& address);
    // Number, or the registered tcp port of a service name, or 0.
    static int servicePort(const char* service);
    static SharedString localHostName();
    // Reverse lookup of the socket's local address; localHostName() when the
    // lookup finds nothing or the object has no socket.
    SharedString localName() const;

    bool isConnected() const { return connected_; }
    int remotePort() const { return port_; }
    int timeout() const;
    void setTimeout(int seconds);
    // The time-out in milliseconds (-1: none), as every wait uses it: cut to
    // the test wait limit (see waitLimitMilliseconds) when one is set.
    int timeoutMilliseconds() const;
    void setTimeoutMilliseconds(int milliseconds);
    // Holds the time-out at no more than `most` seconds for its scope (a
    // goodbye's answer is waited for only briefly), then gives the old one back.
    class ShorterTimeout {
    public:
        ShorterTimeout(Connection& connection, int most)
            : connection_(connection), saved_(connection.timeoutMs_) {
            if (saved_ < 0 || saved_ > most * 1000LL) connection.setTimeout(most);
        }
        ~ShorterTimeout() { connection_.setTimeoutMilliseconds(saved_); }
        ShorterTimeout(const ShorterTimeout&) = delete;
        ShorterTimeout& operator=(const ShorterTimeout&) = delete;

    private:
        Connection& connection_;
        int saved_;
    };
    // The wait limit a client starts with: `standard` seconds, or fewer when
    // the environment variable VANDRA_WAIT_LIMIT holds a smaller positive
    // number of seconds (tests of silent servers use it; it never lengthens).
    // A number with the suffix "ms" is a limit in milliseconds, for tests
    // that wait for many time-outs: clients start at the whole seconds that
    // hold it, and every wait of every connection (see
    // waitLimitMilliseconds) lasts at most that long.
    static int startingTimeout(int standard);
    // The milliseconds of VANDRA_WAIT_LIMIT given as "<n>ms" (n from 1), else
    // -1. Every finite wait is cut to it; a wait without limit keeps none.
    static int waitLimitMilliseconds();
    // A wait of `milliseconds` (-1: no limit) cut to the test wait limit.
    static int limitedWait(int milliseconds);
    int flags() const { return flags_; }
    const SharedString& host() const { return host_; }
    const SharedString& service() const { return service_; }
    int buffered() const { return buffered_ > 0 ? buffered_ : 0; }
    // Bytes that send has accepted but not yet handed to the system.
    int pendingOutput() const { return pending_; }
    // The first failed send since connect (-1 time-out, -errno), or 0.
    int writeFailure() const { return writeFailure_; }

protected:
    int socketHandle() const { return socket_; }

private:
    // The only calls that move bytes through the socket: each returns the byte
    // count or -errno, so an encrypting layer can take their place alone.
    int receiveRaw(char* buffer, int size);
    int peekRaw(char* buffer, int size, bool noWait);
    int sendRaw(const char* data, int length, bool noWait);

    int refill();
    // The receive buffer, allocated on first use.
    char* receiveBuffer();
    int sendAll(const char* data, int length);
    // Keeps the first failure of a send for writeFailure.
    int noteWrite(int result);
    bool coalesces() const { return (flags_ & (kDatagram | kRaw)) == 0; }
    bool blockingWithTimeout() const { return (flags_ & kNonBlocking) == 0 && timeoutMs_ >= 0; }
    void consume(char* to, int count);
    int pollSocket(short events, int seconds, int microseconds) const;
    // waitReadable for a wait in milliseconds (not -1).
    int waitReadableWithin(int milliseconds);
    // Keeps the words of a TLS transfer's failure for lastTlsError.
    int noteTls(int result);

    int port_ = 0;
    int flags_ = 0;
    bool connected_ = false;
    int socket_ = -1;
    int buffered_ = 0;
    // Milliseconds; -1 no limit.
    int timeoutMs_ = -1;
    int readPos_ = 0;
    char terminator_ = '\n';
    // kReceiveBlock bytes, allocated by the first receive.
    std::unique_ptr<char[]> buffer_;
    SharedString host_;
    SharedString service_;
    std::unique_ptr<char[]> output_;
    int pending_ = 0;
    int writeFailure_ = 0;
    std::unique_ptr<TlsSession> tls_;
    bool implicitTls_ = false;
    SharedString clientCertificate_;
    int securityLevel_ = 0;
    SharedString tlsError_;
};

}  // namespace vandra
