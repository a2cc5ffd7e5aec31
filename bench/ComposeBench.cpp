// Composes and sends a message with one large attachment through the sender base
// to a loopback sink in the same program, and reports wall time, throughput
// and peak resident memory for several file sizes; coreutils base64 over the
// same file into /dev/null runs alongside as the reference.
//
//   ComposeBench [MiB ...]        (default: 20 100 200)
//
// Each size runs in a child process of its own, so the peak memory of one run
// does not hide that of the next. The attachment is written to the system's
// temporary directory and removed afterwards.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proto/EnvelopeSender.h"
#include "support/ChildUsage.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vandra::test::ChildUsage;

class BenchSender : public vandra::EnvelopeSender {
public:
    vandra::Result login(const vandra::SharedString&, const vandra::SharedString&) override {
        return vandra::Result::committed(vandra::Result::Commit::nothingToDo);
    }

protected:
    vandra::Result deliver(const Envelope& message) override { return writeContent(message); }
};

// The server side: greets, takes the message up to its final "\r\n.\r\n",
// throws it away, accepts it, and says goodbye to QUIT.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("sink");
            std::exit(2);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    long long received() const { return received_; }

private:
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        say(client, "220 ready\r\n");
        std::vector<char> block(256 * 1024);
        std::string tail;
        for (;;) {
            const ssize_t count = ::recv(client, block.data(), block.size(), 0);
            if (count <= 0) break;
            received_ += count;
            tail.append(block.data(), static_cast<std::size_t>(count));
            if (tail.size() > 8) tail.erase(0, tail.size() - 8);
            // The sender waits for the reply after the terminator, so it is
            // always the end of what has arrived.
            if (tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "\r\n.\r\n") == 0) {
                say(client, "250 ok\r\n");
                tail.clear();
            } else if (tail.size() >= 6 && tail.compare(tail.size() - 6, 6, "QUIT\r\n") == 0) {
                say(client, "221 bye\r\n");
                break;
            }
        }
        ::close(client);
    }
    static void say(int client, const char* text) { ::send(client, text, std::strlen(text), 0); }

    int listener_ = -1;
    int port_ = 0;
    long long received_ = 0;
    std::thread thread_;
};

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool writeFile(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size()))
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<long long>(left, block.size())));
    return static_cast<bool>(out);
}

// A "Vm...:" figure of /proc/self/status in KiB (VmHWM: the peak so far).
long statusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0) return std::atol(line.c_str() + length);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One run in this (child) process; prints its result line.
int composeOnce(const std::string& path, long long bytes) {
    Sink sink;
    BenchSender sender;
    const auto start = Clock::now();
    if (sender.open("127.0.0.1", std::to_string(sink.port())).failed()) {
        std::fprintf(stderr, "no greeting\n");
        return 1;
    }
    sender.addAttachment(path);
    const long before = statusKib("VmHWM:");
    const std::string body = "The attachment follows.\r\n";
    const int result =
        sender
            .sendWithStrings("bench@example.org", "", "sink@example.org", "Compose benchmark",
                             body.data(), static_cast<int>(body.size()), "", "", "", "")
            .status();
    sender.closeSession();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result != 1) {
        std::fprintf(stderr, "message not accepted (%d)\n", result);
        return 1;
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    const long peak = statusKib("VmHWM:");
    std::printf(
        "%8.0f MiB  vandra  %7.3f s  %8.1f MB/s  peak %6.1f MiB  (%+.2f MiB while sending, "
        "%lld bytes on the wire)\n",
        mib, seconds, static_cast<double>(bytes) / 1e6 / seconds, peak / 1024.0,
        (peak - before) / 1024.0, static_cast<long long>(sink.received()));
    std::fflush(stdout);
    return 0;
}

void runReference(const std::string& path, long long bytes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string name = "base64";
    std::string file = path;
    char* argv[] = {name.data(), file.data(), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "base64", &actions, nullptr, argv, environ) != 0) {
        std::printf("%8s      base64  (not found)\n", "");
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    const ChildUsage usage = ChildUsage::waitFor(child, start);
    posix_spawn_file_actions_destroy(&actions);
    std::printf("%8s      base64  %7.3f s  %8.1f MB/s  peak %6.1f MiB\n", "", usage.wall,
                static_cast<double>(bytes) / 1e6 / usage.wall, usage.peakKiB / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {20, 100, 200};

    int failures = 0;
    for (const long long mib : sizes) {
        const long long bytes = mib << 20;
        const std::string path =
            temporaryDirectory() + "/compose-bench-" + std::to_string(::getpid()) + ".bin";
        if (!writeFile(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 2;
        }
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) std::_Exit(composeOnce(path, bytes));
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        runReference(path, bytes);
        std::remove(path.c_str());
    }
    return failures == 0 ? 0 : 1;
}
