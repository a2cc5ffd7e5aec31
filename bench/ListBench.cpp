// ListBench: the counting SMTP sink of bench/list-bench.
//
//   ListBench sink PORTFILE STATSFILE
//     An SMTP sink on 127.0.0.1 (a free port, written to PORTFILE) that
//     answers every command at once, discards message data and, after each
//     client, writes its running totals to STATSFILE as one line:
//     "transactions T recipients R bytes B" (T counts MAIL commands, B the
//     message bytes). Runs until killed; one client at a time.
#include <cstdio>
#include <string>
#include <string_view>

#include "support/SinkConnection.h"
#include "support/SinkServer.h"

using namespace vandra::test;

namespace {

struct Totals {
    long long transactions = 0;
    long long recipients = 0;
    long long bytes = 0;
};

// Up to and including the line ".", across block ends: a small matcher
// for CR LF "." CR LF that starts as if after a line end.
bool skipData(SinkConnection& client, Totals& totals) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    std::size_t matched = 2;
    for (;;) {
        const std::string_view block = client.pending();
        if (block.empty()) return false;
        for (std::size_t i = 0; i < block.size(); ++i) {
            const char c = block[i];
            ++totals.bytes;
            if (c == kEnd[matched]) {
                if (++matched == kEnd.size()) {
                    client.take(i + 1);
                    return true;
                }
            } else {
                matched = c == '\r' ? 1 : 0;
            }
        }
        client.take(block.size());
    }
}

void serve(int fd, Totals& totals) {
    SinkConnection client(fd);
    if (!client.send("220 sink ESMTP\r\n")) return;
    std::string line;
    while (client.readLine(line)) {
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO" || verb == "HELO") {
            if (!client.send("250 sink\r\n")) return;
        } else if (verb == "MAIL") {
            ++totals.transactions;
            if (!client.send("250 ok\r\n")) return;
        } else if (verb == "RCPT") {
            ++totals.recipients;
            if (!client.send("250 ok\r\n")) return;
        } else if (verb == "DATA") {
            if (!client.send("354 go\r\n") || !skipData(client, totals) ||
                !client.send("250 queued\r\n"))
                return;
        } else if (verb == "QUIT") {
            client.send("221 bye\r\n");
            return;
        } else if (!client.send("250 ok\r\n")) {
            return;
        }
    }
}

int sink(const char* portFile, const char* statsFile) {
    Totals totals;
    return serveSink(portFile, [&totals, statsFile](int client) {
        serve(client, totals);
        if (std::FILE* f = std::fopen(statsFile, "w")) {
            std::fprintf(f, "transactions %lld recipients %lld bytes %lld\n", totals.transactions,
                         totals.recipients, totals.bytes);
            std::fclose(f);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "sink") return sink(argv[2], argv[3]);
    std::fprintf(stderr, "usage: ListBench sink PORTFILE STATSFILE\n");
    return 2;
}
