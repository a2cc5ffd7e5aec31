/*
 * Runs the program inside the test process and builds the arguments and messages the receiving
 * tests share. vandra() captures both output streams around runIn(), which enters the test's
 * directory, builds an argv and runs Program with the receive driver as its reading step. The
 * working directory and the streams belong to the whole process, so two runs must not overlap.
 */
#include "servers/ReceiveRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Program.h"
#include "app/RunSteps.h"
#include "receive/ReceiveDriver.h"
#include "support/FileText.h"
#include "support/VandraRun.h"

namespace vandra::test {

namespace {

// The entry point's cycle with the receive driver as its reading step.
class ReadingSteps : public RunSteps {
public:
    int receiveDriver(Settings& settings, Clients& clients) override {
        return runReceive(settings, clients);
    }
};

}  // namespace

int runIn(const TempDir& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), "vandra");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so this has to follow the insert, which may move
    // them; args must not change until run() returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    ReadingSteps steps;
    const int code = Program(static_cast<int>(args.size()), argv.data(), steps).run();
    std::filesystem::current_path(previous);
    return code;
}

Outcome vandra(const TempDir& cwd, std::vector<std::string> args) {
    Outcome run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.code = runIn(cwd, std::move(args));
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

std::vector<std::string> mailbox(const DovecotServer& server, const MailUser& user) {
    return {"-host:" + server.host(), "-port:" + std::to_string(server.pop3Port()),
            "-user:" + user.name, "-pass:" + user.password};
}

// The tests find this operator because they are in the same namespace; both operands are std
// types, so argument-dependent lookup would not search here.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string message(const std::string& subject, const std::string& body) {
    return "From: carol@other.test\nTo: someone@example.test\nSubject: " + subject +
           "\nDate: Wed, 03 Jan 2024 10:00:00 +0000\n\n" + body;
}

void deliverAll(const DovecotServer& server, const MailUser& user,
                const std::vector<std::string>& messages, const std::string& folder) {
    for (const std::string& m : messages) {
        std::string error;
        // A failed assertion leaves only this function; the calling test goes on.
        ASSERT_FALSE(server.deliver(user.name, m, error, folder).empty()) << error;
    }
}

std::string fixture(const std::string& name) {
    return fileText(sourceDir() + "/tests/fixtures/receive/" + name);
}

std::string withLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    // Stepping by one counts overlapping matches too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

}  // namespace vandra::test
