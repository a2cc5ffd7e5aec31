// ChildUsage: what a child process took from its start to its end, as the
// benchmarks report it beside their peers: wall time, CPU time in user and
// system mode, peak resident memory, and its exit code.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace vandra::test {

struct ChildUsage {
    double wall = 0;    // seconds
    double user = 0;    // seconds
    double system = 0;  // seconds
    long peakKiB = 0;
    int exitCode = -1;  // -1 when it was killed by a signal or could not be waited for
    bool waited = false;

    double cpu() const { return user + system; }

    // Waits for child, started at start, to end.
    static ChildUsage waitFor(pid_t child, std::chrono::steady_clock::time_point start);
};

}  // namespace vandra::test
