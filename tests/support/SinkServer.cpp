/*
 * Publishes a loopback listener's port in a file, then accepts and serves clients one after
 * another on the calling thread, so a slow serve callback holds up the next client.
 */
#include "SinkServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "LoopbackListener.h"

namespace vandra::test {

bool writePortFile(const std::string& path, int port) {
    std::ofstream out(path);
    out << port << "\n";
    // Flushing here makes a write that fails late, as on a full disk, show in the result.
    return static_cast<bool>(out.flush());
}

int serveSink(const std::string& portFile, const std::function<void(int client)>& serve) {
    const LoopbackListener listener = listenOnLoopback(16);
    if (listener.socket < 0) {
        std::fprintf(stderr, "sink: %s\n", listener.error.c_str());
        return 1;
    }
    if (!writePortFile(portFile, listener.port)) {
        std::fprintf(stderr, "sink: cannot write %s\n", portFile.c_str());
        ::close(listener.socket);
        return 1;
    }
    for (;;) {
        const int client = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
        ::close(client);
    }
}

}  // namespace vandra::test
