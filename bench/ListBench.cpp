// ListBench: the counting SMTP sink of bench/list-bench.
//
//   ListBench sink PORTFILE STATSFILE
//     An SMTP sink on 127.0.0.1 (a free port, written to PORTFILE) that
//     answers every command at once, discards message data and, after each
//     client, writes its running totals to STATSFILE as one line:
//     "transactions T recipients R bytes B" (T counts MAIL commands, B the
//     message bytes). Runs until killed; one client at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kReceiveSize = 256 * 1024;

struct Totals {
    long long transactions = 0;
    long long recipients = 0;
    long long bytes = 0;
};

class Session {
public:
    Session(int fd, Totals& totals) : fd_(fd), totals_(totals), buffer_(kReceiveSize) {}

    void run() {
        if (!send("220 sink ESMTP\r\n")) return;
        std::string line;
        while (readLine(line)) {
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO" || verb == "HELO") {
                if (!send("250 sink\r\n")) return;
            } else if (verb == "MAIL") {
                ++totals_.transactions;
                if (!send("250 ok\r\n")) return;
            } else if (verb == "RCPT") {
                ++totals_.recipients;
                if (!send("250 ok\r\n")) return;
            } else if (verb == "DATA") {
                if (!send("354 go\r\n") || !skipData() || !send("250 queued\r\n")) return;
            } else if (verb == "QUIT") {
                send("221 bye\r\n");
                return;
            } else if (!send("250 ok\r\n")) {
                return;
            }
        }
    }

private:
    bool send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool fill() {
        start_ = 0;
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0;
    }

    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            if (start_ == end_ && !fill()) return false;
            const char* from = buffer_.data() + start_;
            const void* lf = std::memchr(from, '\n', end_ - start_);
            const std::size_t take = lf ? static_cast<const char*>(lf) - from + 1 : end_ - start_;
            line.append(from, take);
            start_ += take;
            if (lf) {
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                return true;
            }
        }
    }

    // Up to and including the line ".", across block ends: a small matcher
    // for CR LF "." CR LF that starts as if after a line end.
    bool skipData() {
        static constexpr std::string_view kEnd = "\r\n.\r\n";
        std::size_t matched = 2;
        for (;;) {
            if (start_ == end_ && !fill()) return false;
            while (start_ < end_) {
                const char c = buffer_[start_++];
                ++totals_.bytes;
                if (c == kEnd[matched]) {
                    if (++matched == kEnd.size()) return true;
                } else {
                    matched = c == '\r' ? 1 : 0;
                }
            }
        }
    }

    int fd_;
    Totals& totals_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

int sink(const char* portFile, const char* statsFile) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("sink");
        return 1;
    }
    if (std::FILE* f = std::fopen(portFile, "w")) {
        std::fprintf(f, "%d\n", ntohs(address.sin_port));
        std::fclose(f);
    }
    Totals totals;
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        Session(client, totals).run();
        ::close(client);
        if (std::FILE* f = std::fopen(statsFile, "w")) {
            std::fprintf(f, "transactions %lld recipients %lld bytes %lld\n", totals.transactions,
                         totals.recipients, totals.bytes);
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "sink") return sink(argv[2], argv[3]);
    std::fprintf(stderr, "usage: ListBench sink PORTFILE STATSFILE\n");
    return 2;
}
