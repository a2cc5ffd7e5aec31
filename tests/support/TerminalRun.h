// TerminalRun: runs the vandra binary as a person at a terminal would, on a
// pseudo-terminal that is the child's controlling terminal.
//
//   TerminalRun run;
//   run.streamsOnTerminal(false, false, true).input("body\n");
//   run.answer("Password: ", "secret\n");
//   TerminalResult r = run.run({"-user:bob", ...});
//
// The chosen standard streams are the terminal; the others are a pipe with
// the given input (then end of file) and captured output, as VandraRun does.
// answer types its text at the terminal once the prompt has appeared there.
// After the run, echoOn tells whether the terminal's echo was on again (a
// program that turns it off must put it back).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

namespace vandra::test {

struct TerminalResult {
    std::string terminal;  // everything written to the terminal
    std::string out;       // standard output when it was not the terminal
    std::string err;       // standard error when it was not the terminal
    int exitCode = -1;     // -1 when killed by a signal
    int signal = 0;        // the signal that ended it, when one did
    bool timedOut = false;
    bool echoOn = false;
};

class TerminalRun {
public:
    TempDir& dir() { return dir_; }
    TerminalRun& streamsOnTerminal(bool in, bool out, bool err);
    TerminalRun& input(std::string text);
    TerminalRun& env(const std::string& name, const std::string& value);
    // Types text at the terminal once prompt has shown on it.
    TerminalRun& answer(std::string prompt, std::string text);
    // Sends the signal instead of typing, once prompt has shown.
    TerminalRun& signalAt(std::string prompt, int signal);
    TerminalRun& deadline(std::chrono::milliseconds limit);
    // A new session with no controlling terminal at all, as under cron; all
    // three streams are pipes.
    TerminalRun& withoutTerminal();

    TerminalResult run(const std::vector<std::string>& args) const;

private:
    TempDir dir_;
    bool inOnTerminal_ = true, outOnTerminal_ = true, errOnTerminal_ = true;
    std::string input_;
    std::map<std::string, std::string> env_;
    std::string prompt_, typed_;
    int signal_ = 0;
    bool controlling_ = true;
    std::chrono::milliseconds deadline_{std::chrono::seconds(30)};
};

}  // namespace vandra::test
