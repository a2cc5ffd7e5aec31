#include "net/Connection.h"

#include <unistd.h>

namespace vandra {

// The socket operations are filled in by the transport work; until then a
// Connection never connects.
Connection::Connection(int flags, char terminator) : flags_(flags & ~2), terminator_(terminator) {}

Connection::~Connection() {
    if (connected_) close();
}

int Connection::waitReadable(int, int) { return 0; }
int Connection::read(char*, int) { return 0; }
int Connection::peekByte(char&) { return 0; }
int Connection::peek(char*, int) { return 0; }
int Connection::readLine(char*, int) { return 0; }
int Connection::send(const char*, int) { return -1; }

int Connection::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    connected_ = false;
    buffered_ = 0;
    readPos_ = 0;
    return 1;
}

int Connection::connect(const SharedString&, const SharedString&) { return -1; }
int Connection::closeSession() { return close(); }
int Connection::waitWritable(int, int) { return 0; }
int Connection::resolveHost(const char*, sockaddr_in&) { return 0; }
int Connection::servicePort(const char*) { return 0; }
SharedString Connection::localHostName() { return SharedString("localhost"); }
SharedString Connection::localName() const { return localHostName(); }
int Connection::refill() { return 0; }

}  // namespace vandra
