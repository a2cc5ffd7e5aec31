// ServerProcess: one real server started by the test harness as a child of the
// test program, and stopped by its process id.
//
// The child runs in a session of its own (its process group id is its pid),
// with standard input from /dev/null and standard output and error appended to
// a log file. A small watchdog process (forked, never exec'd) holds the read
// end of a pipe whose write end only the test program has: when the test
// program ends in any way, even by SIGKILL, the watchdog sees end of file and
// ends the server's group, so a crashed or killed test run leaves no server
// behind. (The parent-death signal would not do: the kernel clears it when a
// server changes its user, as they all do.) stop() sends SIGTERM to the whole
// group (the server's own helper processes end at once instead of being
// waited for one by one), escalates to SIGKILL after the grace time, and
// returns only when no live process of the group is left (bounded).
//
// run() starts a helper program (openssl, dig) and waits for it, bounded.
// Every operation reports failure with a text for the test's message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vandra::test {

class ServerProcess {
public:
    // How long a harness server may take to become ready. Generous on
    // purpose: a loaded two-core machine starts a server in seconds, not in
    // the tenths it takes on an idle one, and a start is never retried blind.
    static constexpr std::chrono::seconds kStartLimit{60};
    // The limit as a message says it: "within 60 s".
    static std::string withinStartLimit();

    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // argv[0] is the program's path. False (and error) when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
               std::string& error);
    // True while the server's own process has not ended (reaps it when it has).
    bool running();
    pid_t pid() const { return pid_; }
    // Exit status text of an ended server ("exit 2", "signal 9"), for messages.
    const std::string& endedHow() const { return endedHow_; }
    // Ends the server and every process of its group; false when some could
    // not be ended within grace plus the SIGKILL wait.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // Runs a program to its end with standard output and error written to
    // outputFile; returns its exit code, or -1 (and error) when it could not
    // run, died from a signal or outlived the limit (then it is killed).
    static int run(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                   std::chrono::milliseconds limit, std::string& error);

    // The last lines of a log file, to explain a failed start.
    static std::string tail(const std::filesystem::path& file, std::size_t lines = 15);

private:
    void endWatchdog();

    pid_t pid_ = -1;
    bool reaped_ = true;
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;  // write end; closing it (or dying) wakes the watchdog
    std::string endedHow_;
};

}  // namespace vandra::test
