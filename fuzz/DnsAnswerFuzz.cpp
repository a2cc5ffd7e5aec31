// Fuzz target for the DNS answer parser: any bytes a name server might send.
//
// Not part of the normal build. From the project root, with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/DnsAnswerFuzz.cpp net/DnsResolver.cpp net/Connection.cpp base/SharedString.cpp \
//     -lssl -lcrypto -o dns-answer-fuzz
//   ./dns-answer-fuzz -max_len=4096 -max_total_time=60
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
