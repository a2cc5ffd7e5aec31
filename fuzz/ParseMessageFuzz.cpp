// Fuzz target for the message parser: the input is one message as a server
// or a mailbox file would deliver it, fed to the parser from a source in
// memory. The first byte picks the reading mode (exact size or to the end of
// the input, extract, preferHtml, raw, kept line ends, decoded words, base64
// or quoted-printable from the start, start in body).
//
// Built in the fuzz configuration and run for a bounded time by scripts/test:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANDRA_FUZZ=ON
//   cmake --build build-fuzz && (cd build-fuzz && ctest -L fuzz)
// or longer by hand: build-fuzz/fuzz/<target> -max_total_time=600 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read/MailboxReader.h"
#include "read/MemoryLineSource.h"
#include "read/MessageParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    vandra::MemoryLineSource source(std::string_view(text, size - 1));
    // The reader holds the parser's settings and what it parsed.
    vandra::MailboxReader reader;
    reader.exactSize = (mode & 1) ? 0 : 1;
    reader.extract = (mode >> 1) & 1;
    reader.preferHtml = (mode >> 2) & 1;
    reader.raw = (mode & 0x18) == 0x18;
    reader.keepLineEnds = (mode >> 5) & 1;
    reader.decodeWords = 1;
    reader.base64AtStart = (mode & 0xC0) == 0x40;
    reader.quotedPrintableAtStart = (mode & 0xC0) == 0x80;
    const int startInBody = (mode & 0xC0) == 0xC0;
    vandra::MessageParser(reader, source, static_cast<long long>(size - 1), startInBody).run();
    while (auto part = reader.nextPart()) {
        if (static_cast<int>(part->size()) != reader.partLength) __builtin_trap();
    }
    return 0;
}
