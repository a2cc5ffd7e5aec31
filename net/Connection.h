// Connection: the one TCP (or raw) socket class every network client builds on.
//
// Opens one blocking connection to a host and service, buffers what it
// receives (1024 bytes per receive), reads lines and blocks, peeks, sends with a
// per-operation time-out and closes. Protocol classes derive from it and add
// their commands; closeSession is their goodbye (here it only closes).
//
// Results: 1 or more success (or a byte count), 0 end of stream / nothing,
// -1 time-out, -errno a socket failure (-ECONNRESET for a peer that closed
// under peek). The time-out applies to each wait for data; -1 waits forever.
#pragma once

#include <netinet/in.h>

#include "base/SharedString.h"

namespace vandra {

class Connection {
public:
    // Socket flags given at construction.
    static constexpr int kNonBlocking = 0x1;
    static constexpr int kDatagram = 0x10;
    static constexpr int kBind = 0x20;
    static constexpr int kRaw = 0x40;
    static constexpr int kProtocolIcmp = 0x100;
    static constexpr int kProtocol2 = 0x200;
    static constexpr int kReceiveBlock = 1024;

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

    int waitWritable(int seconds, int microseconds);

    // Dotted address when the text starts with a positive number and has no
    // colon, otherwise the first IPv4 address of a name lookup. 1 or 0.
    static int resolveHost(const char* host, sockaddr_in& address);
    // Number, or the registered tcp port of a service name, or 0.
    static int servicePort(const char* service);
    static SharedString localHostName();
    // Reverse lookup of the socket's local address, else localHostName().
    SharedString localName() const;

    bool isConnected() const { return connected_; }
    int remotePort() const { return port_; }
    int timeout() const { return timeout_; }
    void setTimeout(int seconds) { timeout_ = seconds; }
    int flags() const { return flags_; }
    const SharedString& host() const { return host_; }
    const SharedString& service() const { return service_; }
    int buffered() const { return buffered_ > 0 ? buffered_ : 0; }

protected:
    int socketHandle() const { return socket_; }

private:
    int refill();
    bool blockingWithTimeout() const { return (flags_ & kNonBlocking) == 0 && timeout_ >= 0; }

    int port_ = 0;
    int flags_ = 0;
    bool connected_ = false;
    int socket_ = -1;
    int buffered_ = 0;
    int timeout_ = -1;
    int readPos_ = 0;
    char terminator_ = '\n';
    char buffer_[kReceiveBlock] = {};
    SharedString host_;
    SharedString service_;
};

}  // namespace vandra
