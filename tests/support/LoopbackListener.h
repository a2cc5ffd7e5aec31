// LoopbackListener: the listening socket of a test peer, on 127.0.0.1 with a
// free port picked by the system. Shared by the scripted peers.
#pragma once

#include <string>

namespace vandra::test {

struct LoopbackListener {
    int socket = -1;    // the listening socket, or -1 when listening failed
    int port = 0;       // the port it listens on
    std::string error;  // why listening failed
};

// Opens a listener with the given backlog; the caller closes listener.socket.
LoopbackListener listenOnLoopback(int backlog);
// The same on another loopback address (such as 127.0.0.66) and a given port
// (0: any free one); a given port that is in use is tried again for up to
// 150 s, so that two checkouts' runs of one test wait for each other.
LoopbackListener listenOnLoopback(int backlog, const std::string& address, int port);

// True when no connection waits on the listener (it does not wait for one).
bool nobodyKnocked(const LoopbackListener& listener);

// A port on 127.0.0.1 where nothing listens (one the kernel just gave out and
// took back), for runs that must meet a refused connection.
int closedLoopbackPort();

// A line without its line feed and a carriage return before it.
std::string withoutLineEnd(std::string line);

}  // namespace vandra::test
