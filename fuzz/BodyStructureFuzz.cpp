// Fuzz target for the BODYSTRUCTURE parser: the input is the parenthesized
// structure as it stands in a server's FETCH answer, any bytes at all.
//
// Built in the fuzz configuration and run for a bounded time by scripts/test:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANDRA_FUZZ=ON
//   cmake --build build-fuzz && (cd build-fuzz && ctest -L fuzz)
// or longer by hand: build-fuzz/fuzz/<target> -max_total_time=600 CORPUS_DIR
//
// Besides what the sanitizers catch, the parser's promises must hold: the
// count it returns is the number of records, no more than its limit, and no
// record text beyond its length limit (the joined type and subtype included).
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/BodyStructure.h"

namespace {

bool withinLimit(const vandra::SharedString& text) {
    return static_cast<std::size_t>(text.length()) <= vandra::BodyStructure::kTextLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so a read past the text is caught by the sanitizer.
    const std::string text(reinterpret_cast<const char*>(data), size);
    vandra::PointerQueue<vandra::BodyPart> parts;
    const int added = vandra::BodyStructure::parse(text, parts);
    if (added != parts.count() || added > vandra::BodyStructure::kMaxParts) __builtin_trap();
    for (const vandra::BodyPart& part : parts) {
        if (!withinLimit(part.number) || !withinLimit(part.mimeType) ||
            !withinLimit(part.charset) || !withinLimit(part.encoding) || !withinLimit(part.name) ||
            !withinLimit(part.disposition) || !withinLimit(part.fileName)) {
            __builtin_trap();
        }
    }
    return 0;
}
