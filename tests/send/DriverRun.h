// DriverRun: one run of the program inside the test process, with the send
// driver and the address files wired in, in a fresh working directory.
//
//   DriverRun run;
//   run.dir().write("body.txt", "hello\n");
//   DriverResult r = run.run({"-from:me@x.example", "-to:a@x.example", "-file:body.txt"});
//
// Standard input comes from the given text (then end of file); standard output
// and standard error are captured at the descriptor level, so the sender's own
// traces are caught too. Running inside the test process keeps the driver
// under the sanitizers of the test build.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/RunSteps.h"
#include "send/AddressListFile.h"
#include "send/AliasTable.h"
#include "send/SendDriver.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra::test {

struct DriverResult {
    std::string out;
    std::string err;
    int exitCode = -1;
};

class DriverSteps : public RunSteps {
public:
    int sendDriver(Settings& settings, Clients& clients) override {
        return runSend(settings, clients);
    }
    void readAliasFile(Settings& settings) override { vandra::readAliasFile(settings); }
    SharedString readListFile(Settings& settings, const SharedString& path) override {
        return vandra::readListFile(path, settings.hash != 0);
    }
};

class DriverRun {
public:
    TempDir& dir() { return dir_; }
    DriverRun& input(std::string text) {
        input_ = std::move(text);
        return *this;
    }

    DriverResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "vandra");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return call([&] {
            DriverSteps steps;
            Program program(static_cast<int>(args.size()), argv.data(), steps,
                            [](int) { return false; });
            return program.run();
        });
    }

    // Runs body in the working directory with the streams captured; its
    // result is the exit code.
    DriverResult call(const std::function<int()>& body) {
        const std::string in = capture_.write("stdin", input_);
        const std::string out = capture_.file("stdout");
        const std::string err = capture_.file("stderr");
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        const int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
        redirect(in, O_RDONLY, 0);
        redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
        std::cin.clear();
        std::clearerr(stdin);
        const std::filesystem::path home = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());

        DriverResult result;
        result.exitCode = body();

        std::filesystem::current_path(home);
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(saved[fd], fd);
            ::close(saved[fd]);
        }
        std::cin.clear();
        std::clearerr(stdin);
        result.out = capture_.read("stdout");
        result.err = capture_.read("stderr");
        return result;
    }

private:
    static void redirect(const std::string& path, int flags, int fd) {
        const int handle = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        ::dup2(handle, fd);
        ::close(handle);
    }

    TempDir dir_;
    TempDir capture_;
    std::string input_;
};

// The arguments with the scripted peer's address as the server.
inline std::vector<std::string> at(const ScriptedPeer& peer, std::vector<std::string> args) {
    args.push_back("-host:127.0.0.1");
    args.push_back("-port:" + std::to_string(peer.port()));
    return args;
}

}  // namespace vandra::test
