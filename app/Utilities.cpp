#include "app/Utilities.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/DescriptorOutputStream.h"
#include "codec/Base64Decoder.h"
#include "codec/Base64Encoder.h"
#include "net/Connection.h"

namespace vandra {

namespace {

// Large blocks keep the system calls out of the coders' way.
constexpr std::size_t kBlock = 1 << 18;

// Hands standard input to a coder block by block; errno of a failed read, or 0.
template <typename Coder>
int feed(int in, Coder& coder) {
    const auto block = std::make_unique<char[]>(kBlock);
    for (;;) {
        const ssize_t got = ::read(in, block.get(), kBlock);
        // A signal that interrupts the read is no failure, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        // The cast cannot overflow: got is at most 262144.
        coder.write(block.get(), static_cast<int>(got));
    }
}

// Anything written through C or C++ streams before goes first.
void flushStreams() {
    std::cout.flush();
    std::fflush(stdout);
}

void reportFailures(int readError, int writeError) {
    if (readError != 0)
        std::cerr << "Could not read the input: " << std::strerror(readError) << std::endl;
    if (writeError != 0)
        std::cerr << "Could not write the output: " << std::strerror(writeError) << std::endl;
}

}  // namespace

int Utilities::run(const Settings& settings) {
    int failed = 0;
    if (settings.rawSocket) rawSocketProbe(settings.smtpHost);
    // Either failure leaves 1 in the result, while the raw socket probe has no say in it. Decoding
    // runs first and reads standard input until its end or an error.
    if (settings.decodeBase64) failed |= decodeBase64(STDIN_FILENO, STDOUT_FILENO);
    if (settings.encodeBase64) failed |= encodeBase64(STDIN_FILENO, STDOUT_FILENO, settings.wrap);
    return failed;
}

int Utilities::encodeBase64(int in, int out, int wrap) {
    flushStreams();
    DescriptorOutputStream sink(out);
    Base64Encoder encoder(sink, wrap);
    const int readError = feed(in, encoder);
    // Also runs after a failed read, and before sink.error() is asked, so that an error while
    // writing the last output is counted too.
    encoder.finish();
    reportFailures(readError, sink.error());
    return readError == 0 && sink.error() == 0 ? 0 : 1;
}

int Utilities::decodeBase64(int in, int out) {
    flushStreams();
    DescriptorOutputStream sink(out);
    Base64Decoder decoder(sink);
    const int readError = feed(in, decoder);
    decoder.finish();
    reportFailures(readError, sink.error());
    return readError == 0 && sink.error() == 0 ? 0 : 1;
}

void Utilities::rawSocketProbe(const SharedString& host) {
    Connection probe(Connection::kRaw | Connection::kDatagram, '\n');
    const int result = probe.connect(host, "0");
    // Only a result of 1 or more counts as connected; the loop then reports blocks until a read
    // returns 0 or less.
    if (result >= 1) {
        char block[1024];
        for (;;) {
            const int got = probe.read(block, static_cast<int>(sizeof block));
            if (got <= 0) break;
            std::cout << "Got " << got << " raw bytes" << std::endl;
        }
    } else {
        std::cout << "Connect failed: " << result << std::endl;
    }
    probe.close();
}

}  // namespace vandra
