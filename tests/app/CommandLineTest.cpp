// The program as a user runs it: usage, no-op runs, dial-up commands, the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "VandraRun.h"

namespace vandra::test {
namespace {

TEST(CommandLineTest, NoArgumentsWritesTheThreeUsageLines) {
    VandraRun run;
    // Neither a site file nor a configuration file changes that.
    run.dir().write("vandra.txt", "DIALER sh trace.sh\nCONNECT up\n");
    const RunResult r = run.run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // rfind with position 0 can match only at the start, so this checks that the usage text opens
    // the output.
    EXPECT_EQ(r.out.rfind("Usage: vandra [-host:server] [-port:service] [-news [-noarchive]]", 0),
              0u);
    EXPECT_NE(r.out.find("\nUsage: vandra [-connect:string | -disconnect:string] [-noop] "
                         "[options...]\n"),
              std::string::npos);
}

TEST(CommandLineTest, NoopExitsZeroQuietly) {
    VandraRun run;
    const RunResult r = run.run({"-noop"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLineTest, DialUpCommandsRunInOrderWithTheConfiguredDialer) {
    VandraRun run;
    run.dir().write("trace.sh", "echo \"$1\" >> trace.log\n");
    run.dir().write("vandra.txt", "DIALER sh trace.sh\nCONNECT up\nDISCONNECT down\n");
    // -config makes the run read vandra.txt. The DIALER value is a shell command that gets the
    // connect or disconnect text as $1, so trace.log records which commands ran and in what order.
    EXPECT_EQ(run.run({"-noop", "-config"}).exitCode, 0);
    EXPECT_EQ(run.dir().read("trace.log"), "up\ndown\n");

    // "-connect:" alone turns the configuration on but names no dialer.
    VandraRun bare;
    bare.dir().write("trace.sh", "echo \"$1\" >> trace.log\n");
    EXPECT_EQ(bare.run({"-noop", "-connect:up"}).exitCode, 0);
    // The script is in place here, so an empty trace shows that the command was not handed to it.
    EXPECT_EQ(bare.dir().read("trace.log"), "");
}

TEST(CommandLineTest, TwoRunsAppendToOneLogFile) {
    VandraRun run;
    // A run that writes something after the log is opened: the driver's report.
    const RunResult first = run.run({"-log:run.log", "-s:report"});
    // Both streams must be silent because the report belongs in the log.
    EXPECT_EQ(first.out + first.err, "");
    const std::string once = run.dir().read("run.log");
    // With an empty first log, the doubling check below would pass without proving anything.
    ASSERT_FALSE(once.empty());
    run.run({"-log:run.log", "-s:report"});
    // Exact doubling needs both runs to write the same bytes; output that varies between runs,
    // such as a time, would break this.
    EXPECT_EQ(run.dir().read("run.log"), once + once);
}

TEST(CommandLineTest, LogFileThatCannotBeOpenedLeavesOutputOnTheConsole) {
    VandraRun run;
    const RunResult r = run.run({"-log:no-such-dir/run.log", "-s:report"});
    EXPECT_NE(r.err.find("Could not open log file 'no-such-dir/run.log'"), std::string::npos)
        << r.err;
    // The warning accounts for one line feed, so more than one means the driver's report still
    // reached standard error.
    EXPECT_GT(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "driver output lost: " << r.err;
}

TEST(CommandLineTest, MissingAttachmentWarnsAndGoesOn) {
    VandraRun run;
    const RunResult r = run.run({"-noop", "-a:missing.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "WARNING: attachment 'missing.bin does not exist! (2)\n");

    // A FIFO or a device has no end to read to: the same warning, with the
    // reason (EINVAL), for attachments and included objects alike.
    VandraRun special;
    ASSERT_EQ(::mkfifo(special.dir().file("pipe").c_str(), 0600), 0);
    const RunResult s = special.run({"-noop", "-a:pipe", "-a:/dev/null", "-i:pipe|cid:x"});
    EXPECT_EQ(s.exitCode, 0);
    const std::string invalid = std::to_string(EINVAL);
    EXPECT_EQ(s.err, "WARNING: attachment 'pipe does not exist! (" + invalid +
                         ")\nWARNING: attachment '/dev/null does not exist! (" + invalid +
                         ")\nWARNING: include 'pipe does not exist! (" + invalid + ")\n");
}

// The send driver's refusals as a user meets them, through the binary.
TEST(CommandLineTest, SendFailuresSayWhyAndExitOne) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"-to:b@example.org", "-msg:x"}, "Missing from address"},
        {{"-verify", "-from:nobody", "-to:b@example.org", "-msg:x"},
         "Invalid email address: 'nobody'"},
        {{"-from:a@example.org", "-msg:x"}, "Missing to address"},
        {{"-from:a@example.org", "-to:b@example.org", "-file:no-such.txt"},
         "Missing data file: no-such.txt"},
        // Port 1 on loopback: nobody listens there.
        {{"-from:a@example.org", "-to:b@example.org", "-msg:x", "-host:127.0.0.1", "-port:1"},
         "Could not connect to server: 127.0.0.1"},
    };
    // A fresh VandraRun per case keeps one refusal from affecting the next.
    for (const Case& c : cases) {
        VandraRun run;
        const RunResult r = run.run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.firstLine;
        EXPECT_EQ(r.out, "") << c.firstLine;
        // Comparing a prefix leaves room for further output after the message; if err is shorter,
        // substr returns what there is and the comparison fails.
        EXPECT_EQ(r.err.substr(0, c.firstLine.size()), c.firstLine) << r.err;
    }
}

}  // namespace
}  // namespace vandra::test
