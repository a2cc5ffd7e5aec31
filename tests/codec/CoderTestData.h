// Shared by the coders' tests: reproducible random input, and a run of an
// independent decoder over what the encoder wrote.
#pragma once

#include <cstdlib>
#include <random>
#include <string>

namespace vandra::test {

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() % 256);
    return bytes;
}

// Runs a python3 one-line script with the encoded file and the raw file as
// its two arguments; returns its exit status (0 when the script accepts).
inline int pythonChecks(const std::string& script, const std::string& encodedFile,
                        const std::string& rawFile) {
    const std::string command =
        "python3 -c '" + script + "' '" + encodedFile + "' '" + rawFile + "'";
    return std::system(command.c_str());
}

}  // namespace vandra::test
