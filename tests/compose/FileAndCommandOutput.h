// The bytes of a file, and the output and exit status of a checking command,
// for the composer's tests that hand what it wrote to another implementation.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vandra::test {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        std::size_t count;
        while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
        std::fclose(file);
    }
    return bytes;
}

// Runs the command through the shell; its standard output lands in output.
// Returns what pclose returns (0 when the command succeeded), or -1 when the
// command could not be started.
inline int runCommand(const std::string& command, std::string& output) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char block[4096];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, count);
    return ::pclose(pipe);
}

}  // namespace vandra::test
