// Program: the entry point and its cycle.
//
// Without arguments it writes the three usage lines and ends with 1. Otherwise
// it pre-scans the arguments for the meter file and "-free", builds the six
// client objects once, and runs cycles: reset the settings, pre-scan, site
// file, options (or the CGI request), configuration file, name server in MX
// mode, dial-up connect, log routing, form post, directory lookup, utilities,
// then exactly one driver. With a repeat interval the cycle starts again after
// the pause; otherwise the dial-up disconnect command runs and the run ends
// with the last cycle's exit code. "--help" (the usage lines and where the
// manual is) and "--version" as the first argument of a console run answer
// and end with 0 before any of that.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/RunSteps.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

class Program {
public:
    // Pauses between cycles; returns false to stop repeating (tests only).
    using Sleeper = std::function<bool(int seconds)>;

    static constexpr const char* kSiteFile = Settings::kSiteFileName;
    static constexpr int kCommandLimit = 1023;

    Program(int argc, char** argv, RunSteps& steps);
    Program(int argc, char** argv, RunSteps& steps, Sleeper sleeper);
    ~Program();

    // Runs the whole sequence and returns the exit code.
    int run();

    static int main(int argc, char** argv);
    static void writeUsage();
    // "--version" and "--help" as the first argument: writes the answer and
    // returns 0; -1 for any other argument.
    static int answerInfoRequest(std::string_view argument);
    // The options that only the pre-scan reads ("-host:", ..., "-free").
    static std::span<const std::string_view> preScanOptions();
    static bool isPreScanOption(std::string_view argument);
    // The project's version, as the build gives it.
    static const char* version();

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
    SharedString loginHost() const;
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
