// SendBench: the two helpers of bench/send-bench.
//
//   SendBench sink PORTFILE [CAPTURE]
//     A fast SMTP sink on 127.0.0.1 (a free port, written to PORTFILE): it
//     answers every command at once and discards message data, or, with
//     CAPTURE, writes the first message it receives there (dot-stuffing
//     removed), so another client can send the very same bytes. Runs until
//     killed; one client at a time.
//
//   SendBench run LABEL STDIN -- PROGRAM ARGS...
//     Runs the program with standard input from STDIN and its output
//     discarded, and prints one line: the label, wall time and CPU time in
//     seconds, peak resident memory in KiB and the exit code.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildUsage.h"
#include "support/SinkConnection.h"
#include "support/SinkServer.h"

using namespace vandra::test;

namespace {

// The message data up to the line "."; written to capture when given.
bool readData(SinkConnection& client, std::FILE* capture) {
    // Where the stream stands: 0 inside a line, 1 at a line start, 2 after
    // a "." at a line start, 3 after ".\r".
    int state = 1;
    for (;;) {
        const std::string_view block = client.pending();
        if (block.empty()) return false;
        const char* data = block.data();
        const std::size_t size = block.size();
        std::size_t i = 0;
        std::size_t copied = 0;
        for (; i < size; ++i) {
            const char c = data[i];
            if (state == 0) {
                // Skip to the next line end quickly.
                const void* lf = std::memchr(data + i, '\n', size - i);
                if (!lf) {
                    i = size;
                    break;
                }
                i = static_cast<const char*>(lf) - data;
                state = 1;
            } else if (state == 1) {
                if (c == '.') {
                    if (capture) std::fwrite(data + copied, 1, i - copied, capture);
                    copied = i + 1;  // the stuffed dot goes
                    state = 2;
                } else {
                    state = c == '\n' ? 1 : 0;
                }
            } else if (state == 2) {
                state = c == '\r' ? 3 : c == '\n' ? 1 : 0;
            } else {
                if (c == '\n') {
                    client.take(i + 1);
                    if (capture) std::fflush(capture);
                    return true;
                }
                state = 0;
            }
        }
        if (capture && copied < i) std::fwrite(data + copied, 1, i - copied, capture);
        client.take(size);
    }
}

void serve(int fd, std::FILE*& capture) {
    SinkConnection client(fd);
    if (!client.send("220 sink ESMTP\r\n")) return;
    std::string line;
    while (client.readLine(line)) {
        std::string verb = line.substr(0, 4);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (verb == "EHLO") {
            client.send("250-sink\r\n250-8BITMIME\r\n250 PIPELINING\r\n");
        } else if (verb == "DATA") {
            client.send("354 go\r\n");
            if (!readData(client, capture)) return;
            if (capture) {
                std::fclose(capture);
                capture = nullptr;
            }
            client.send("250 discarded\r\n");
        } else if (verb == "QUIT") {
            client.send("221 bye\r\n");
            return;
        } else {
            client.send("250 ok\r\n");
        }
    }
}

int sink(const char* portFile, const char* capturePath) {
    std::FILE* capture = capturePath ? std::fopen(capturePath, "wb") : nullptr;
    return serveSink(portFile, [&capture](int client) { serve(client, capture); });
}

int run(const char* label, const char* input, char** argv) {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(input, O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv);
        _exit(127);
    }
    const ChildUsage usage = ChildUsage::waitFor(child, begin);
    if (!usage.waited) {
        std::perror("run");
        return 1;
    }
    std::printf("%-8s wall %7.3f s  cpu %7.3f s (user %.3f, system %.3f)  peak %7ld KiB  exit %d\n",
                label, usage.wall, usage.cpu(), usage.user, usage.system, usage.peakKiB,
                usage.exitCode);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sink" && argc >= 3) return sink(argv[2], argc > 3 ? argv[3] : nullptr);
    if (mode == "run" && argc >= 6 && std::string(argv[4]) == "--")
        return run(argv[2], argv[3], argv + 5);
    std::fprintf(stderr,
                 "usage: SendBench sink PORTFILE [CAPTURE]\n"
                 "       SendBench run LABEL STDIN -- PROGRAM ARGS...\n");
    return 2;
}
