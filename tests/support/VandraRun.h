// VandraRun: runs the vandra binary as a user would, in a fresh temporary
// working directory, and captures what it printed and its exit code.
//
//   VandraRun run;
//   run.dir().write("vandra.txt", "DIALER echo\n");
//   RunResult r = run.run({"-noop", "-config"});
//
// The child runs in a session of its own without a controlling terminal (as
// under cron; TerminalRun gives it one). It gets the given standard input
// (then end of file), the current
// environment plus the given variables, and is killed when it outlives the
// deadline (timedOut is then set).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

namespace vandra::test {

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when killed by a signal or not run
    bool timedOut = false;
};

class VandraRun {
public:
    VandraRun() = default;

    TempDir& dir() { return dir_; }
    VandraRun& env(const std::string& name, const std::string& value);
    VandraRun& input(std::string text);
    VandraRun& deadline(std::chrono::milliseconds limit);

    RunResult run(const std::vector<std::string>& args) const;

    // Runs any program the same way (args[0] is the program).
    RunResult runProgram(const std::vector<std::string>& argv) const;

private:
    TempDir dir_;
    std::map<std::string, std::string> env_;
    std::string input_;
    std::chrono::milliseconds deadline_{std::chrono::seconds(30)};
};

std::string vandraBinary();
std::string sourceDir();

}  // namespace vandra::test
