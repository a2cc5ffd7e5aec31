// What a user of a Unix tool expects of the binary: "--help", "--version",
// and a word about every option it does not know.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "VandraRun.h"

namespace vandra::test {
namespace {

TEST(UnixToolTest, HelpAndVersionAnswerAndExitZero) {
    VandraRun run;
    // A configuration that would make a run do something shows it is not read.
    run.dir().write("vandra.txt", "DIALER sh trace.sh\nCONNECT up\n");
    run.dir().write("trace.sh", "echo ran > trace.log\n");

    const RunResult version = run.run({"--version", "-connect:x"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vandra [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_EQ(version.err, "");

    for (const char* ask : {"--help", "-h"}) {
        const RunResult help = run.run({ask});
        EXPECT_EQ(help.exitCode, 0) << ask;
        EXPECT_EQ(help.err, "") << ask;
        EXPECT_TRUE(std::regex_match(help.out, std::regex("(Usage: vandra [^\n]+\n){3}"
                                                          "[^\n]*man vandra[^\n]*\n")))
            << ask << ": " << help.out;
    }
    EXPECT_EQ(run.dir().read("trace.log"), "");
}

TEST(UnixToolTest, UnknownOptionsAreNamedOnceEachAndChangeNothing) {
    VandraRun run;
    // "--help" after the first argument is an option like any other.
    // A close known option is named on the same line; the unknown one is
    // still ignored and the run goes on, so the hint is all a script's
    // author gets.
    const RunResult r = run.run({"-tsl", "-noop", "-rn", "--help", "-host:x", "-config",
                                 "-subject:hello", "-xyzzy"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "WARNING: unknown option '-tsl' ignored; did you mean -tls?\n"
              "WARNING: unknown option '-rn' ignored; did you mean -rm?\n"
              "WARNING: unknown option '--help' ignored\n"
              "WARNING: unknown option '-subject:hello' ignored; did you mean -s:?\n"
              "WARNING: unknown option '-xyzzy' ignored\n");
}

TEST(UnixToolTest, FailedOutputOfTheCoderIsReported) {
    VandraRun run;
    run.dir().write("in.txt", "some bytes to encode\n");
    const RunResult r = run.runProgram(
        {"/bin/sh", "-c", "\"$0\" -encode:base64 < in.txt > /dev/full", vandraBinary()});
    EXPECT_EQ(r.err, "Could not write the output: No space left on device\n");
}

}  // namespace
}  // namespace vandra::test
