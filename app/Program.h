// Program: the entry point and its cycle.
//
// Without arguments it writes the three usage lines and ends with 1. Otherwise
// it pre-scans the arguments for the meter file and "-free", builds the six
// client objects once, and runs cycles: reset the settings, pre-scan, site
// file, options (or the CGI request), configuration file, name server in MX
// mode, dial-up connect, log routing, form post, directory lookup, utilities,
// then exactly one driver. With a repeat interval the cycle starts again after
// the pause; otherwise the dial-up disconnect command runs and the run ends
// with the last cycle's exit code.
#pragma once

#include <functional>
#include <memory>

#include "app/Clients.h"
#include "app/RunSteps.h"
#include "app/Settings.h"

namespace vandra {

class Program {
public:
    // Pauses between cycles; returns false to stop repeating (tests only).
    using Sleeper = std::function<bool(int seconds)>;

    static constexpr const char* kSiteFile = "vandra.txt";
    static constexpr int kCommandLimit = 1023;

    Program(int argc, char** argv, RunSteps& steps);
    Program(int argc, char** argv, RunSteps& steps, Sleeper sleeper);
    ~Program();

    // Runs the whole sequence and returns the exit code.
    int run();

    static int main(int argc, char** argv);
    static void writeUsage();

    // Exposed for tests: the state after run().
    const Settings& settings() const { return settings_; }
    const Clients* clients() const { return clients_.get(); }
    int cycles() const { return cycles_; }

private:
    bool isCgiRun() const;
    void meterPreScan();
    void preScan();
    int runCycle();
    void connectDialUp();
    void disconnectDialUp();
    void routeLog();
    void prepareDriver();
    void handSettingsToSender();
    int chooseDriver();
    void runDialer(const SharedString& command);
    void detachFromConsole();

    int argc_;
    char** argv_;
    RunSteps& steps_;
    Sleeper sleeper_;
    Settings settings_;
    std::unique_ptr<Clients> clients_;
    int cycles_ = 0;
};

}  // namespace vandra
