// Fuzz target for the DNS answer parser: any bytes a name server might send.
//
// Built in the fuzz configuration and run for a bounded time by scripts/test:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANDRA_FUZZ=ON
//   cmake --build build-fuzz && (cd build-fuzz && ctest -L fuzz)
// or longer by hand: build-fuzz/fuzz/<target> -max_total_time=600 CORPUS_DIR
//
// The first input byte says how many bytes the "server" claims to have sent beyond
// those that arrived (a short response), the second picks the preference threshold;
// the rest is the DNS message. Both the mail-host and the name-server walks run
// with full tracing, so the debug output covers the same bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "net/DnsResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 70000) return 0;
    const int missing = data[0] & 0x3f;
    const int threshold = static_cast<int>(data[1]) - 1;
    // An exact copy, so a read past the message is caught by the sanitizer.
    const std::vector<unsigned char> message(data + 2, data + size);
    const int received = static_cast<int>(message.size());

    std::ostringstream console;
    vandra::DnsResolver resolver(2, console);
    const auto mail =
        resolver.examineMailAnswer(message.data(), received, received + missing, threshold);
    if (mail.result.length() > vandra::DnsResolver::kNameLimit) __builtin_trap();
    vandra::SharedString first;
    vandra::SharedString second;
    resolver.examineNameServerAnswer(message.data(), received, received + missing, first, second);
    if (first.length() > vandra::DnsResolver::kNameLimit) __builtin_trap();
    return 0;
}
