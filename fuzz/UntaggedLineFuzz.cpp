// Fuzz target for the reader of untagged IMAP lines: the input is one line as
// a server sends it (its literals already folded in as quoted strings). The
// first byte says whether the line was cut at the reader's line limit.
//
// Built in the fuzz configuration and run for a bounded time by scripts/test:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANDRA_FUZZ=ON
//   cmake --build build-fuzz && (cd build-fuzz && ctest -L fuzz)
// or longer by hand: build-fuzz/fuzz/<target> -max_total_time=600 CORPUS_DIR
//
// Besides what the sanitizers catch, the limits must hold: a folder name of
// at most kNameLimit bytes and at most kMaxResults result numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/UntaggedLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool cut = (data[0] & 1) != 0;
    // An exact copy, so a read past the line is caught by the sanitizer.
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const vandra::UntaggedLine parsed = vandra::UntaggedLine::parse(line, cut);
    if (parsed.folder.size() > vandra::UntaggedLine::kNameLimit) __builtin_trap();
    if (parsed.results.size() > vandra::UntaggedLine::kMaxResults) __builtin_trap();
    if (parsed.kind != vandra::UntaggedLine::Kind::other && line.rfind("* ", 0) != 0) {
        __builtin_trap();
    }
    bool idle = false;
    bool sort = false;
    vandra::UntaggedLine::readCapabilities(line, idle, sort);
    return 0;
}
