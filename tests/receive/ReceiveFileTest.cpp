// The receive driver on a message file ("-mail"): the file reader and the
// parser under the driver, as the extraction benchmark runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReceiveRun.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::TempDir;

std::string fixturePath(const std::string& name) {
    return test::sourceDir() + "/tests/fixtures/receive/" + name;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ReceiveFileTest, ExtractsTheAttachmentsOfAMessageFile) {
    TempDir dir;
    const test::Outcome r =
        test::runReceive({"-mail", "-extract:" + dir.path().string()}, [](Settings& s, Clients&) {
            s.pop3Host = fixturePath("attachments.eml");  // "-host:" names the file
        });

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("figures.bin"), contentOf(fixturePath("attachment.bin")));
    EXPECT_EQ(r.out.rfind("There are 1 messages waiting (0 bytes)\n1. Figures for March\n", 0), 0u)
        << r.out;
    // Read from a file, a leading dot is the text's own.
    EXPECT_NE(r.out.find("\n.the figures are attached.\n"), std::string::npos);
}

TEST(ReceiveFileTest, FileSizeLimitIsAFailedWriteNotTheEndOfTheRun) {
    test::VandraRun run;
    std::string message =
        "From: a@example.org\nSubject: big\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nhello\n"
        "--b\nContent-Type: application/octet-stream; name=big.bin\n\n";
    for (int i = 0; i < 100; ++i) message += std::string(99, 'x') + "\n";
    run.dir().write("big.eml", message + "--b--\n");
    std::filesystem::create_directory(run.dir().file("out"));
    // The limit is far below the attachment, far above what is printed.
    const test::RunResult r =
        run.runProgram({"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", test::vandraBinary(),
                        "-mail", "-host:big.eml", "-extract:out", "-q"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Could not write attachment file: 'out/big.bin': File too large"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(run.dir().file("out/big.bin")));
}

// A body far beyond what one part may hold in memory: lines of 100 bytes.
std::string largeBody() {
    std::string body;
    for (int i = 0; body.size() < (1u << 20); ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        body += line + std::string(99 - line.size(), 'x') + "\n";
    }
    return body;
}

TEST(ReceiveFileTest, ALargeBodyReachesCommandAndFileWhole) {
    test::VandraRun run;
    const std::string body = largeBody();
    run.dir().write("big.eml", "From: a@example.org\nSubject: big\n\n" + body);
    const test::RunResult piped = run.run({"-mail", "-host:big.eml", "-exec:cat > piped", "-q"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(run.dir().read("piped") == body);
    const test::RunResult appended = run.run({"-mail", "-host:big.eml", "-file:kept", "-q"});
    EXPECT_EQ(appended.exitCode, 0) << appended.err;
    EXPECT_TRUE(run.dir().read("kept").find(body) != std::string::npos);
}

TEST(ReceiveFileTest, AMessageThatCannotBeKeptFailsTheRun) {
    test::VandraRun run;
    run.dir().write("big.eml", "From: a@example.org\nSubject: big\n\n" + largeBody());
    run.env("TMPDIR", run.dir().file("missing"));
    const test::RunResult r = run.run({"-mail", "-host:big.eml"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Could not keep message #1: could not keep the message in '" +
                         run.dir().file("missing") + "': No such file or directory\n");
    // Nothing of it is shown as if it were the message.
    EXPECT_EQ(r.out.find("line 0 "), std::string::npos);
}

// A message with one attachment of the given size, named name (the line end
// before the closing delimiter belongs to the delimiter).
std::string withAttachment(const std::string& name, std::size_t size) {
    std::string message =
        "From: a@example.org\nSubject: parts\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nhello\n"
        "--b\nContent-Type: application/octet-stream; name=" +
        name + "\n\n";
    for (std::size_t line = 0; line * 100 < size; ++line) message += std::string(99, 'x') + "\n";
    return message + "\n--b--\n";
}

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool haveStrace() {
    return std::filesystem::exists("/usr/bin/strace");
}

// strace around the binary, writing its trace nowhere: its injections make
// a system call fail or a signal arrive at an exact moment.
std::vector<std::string> underStrace(const std::vector<std::string>& injections,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/strace", "-f", "-o", "/dev/null", "-qq"};
    for (const std::string& injection : injections) {
        argv.push_back("-e");
        argv.push_back(injection);
    }
    argv.push_back(test::vandraBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(ReceiveFileTest, AFailedAppendIsCutBackOffTheFile) {
    test::VandraRun run;
    const std::string earlier = "From: x@example.org\nSubject: kept\n\nearlier message\n";
    run.dir().write("mbox", earlier);
    run.dir().write("big.eml", withAttachment("big.bin", 4000));
    // The file may grow to 1 KiB (two blocks of 512 bytes): the message stops
    // inside, as on a full disk.
    const test::RunResult r =
        run.runProgram({"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", test::vandraBinary(),
                        "-mail", "-host:big.eml", "-file:mbox", "-raw", "-q"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Could not append to file: 'mbox': File too large\n");
    // Nothing of the cut message is left for the next append to follow.
    EXPECT_EQ(run.dir().read("mbox"), earlier);

    // Nor when TERM, INT or HUP ends the run with the message written but
    // not yet synced (a sync "-rm" waits for).
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const test::RunResult ended = run.runProgram(
            underStrace({"inject=fsync:signal=" + std::to_string(signal) + ":when=1"},
                        {"-mail", "-host:big.eml", "-file:mbox", "-raw", "-q", "-rm"}));
        EXPECT_EQ(ended.exitCode, 128 + signal) << ended.err;
        EXPECT_EQ(run.dir().read("mbox"), earlier);
    }
}

TEST(ReceiveFileTest, AUniqueNameIsClaimedOnlyByTheFinishedFile) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    test::VandraRun run;
    run.dir().write("m.eml", withAttachment("a.bin", 300));
    std::filesystem::create_directory(run.dir().file("out"));
    const std::vector<std::string> args{"-mail", "-host:m.eml", "-extract:out", "-unique", "-q"};
    // The run ends (SIGKILL, no cleanup) where the finished file would take its name.
    const test::RunResult killed = run.runProgram(
        underStrace({"inject=link,rename,renameat,renameat2:error=EIO:signal=KILL:when=1"}, args));
    EXPECT_NE(killed.exitCode, 0);
    for (const std::string& name : namesIn(run.dir().file("out"))) {
        EXPECT_EQ(name.rfind(".vandra-", 0), 0u) << name << " is taken by a run that never ended";
    }
    const test::RunResult again = run.run(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(run.dir().read("out/a.bin").size(), 3 * 100u);
    EXPECT_FALSE(std::filesystem::exists(run.dir().file("out/Copy1_a.bin")));
}

TEST(ReceiveFileTest, SignalsRemoveTheTemporaryFilesAndEndWith128PlusTheSignal) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    // The command of "-exec:" signals the run while its copy of the message
    // waits in TMPDIR ($PPID is the run; INT is ignored while a command runs).
    for (const char* name : {"TERM", "HUP"}) {
        SCOPED_TRACE(name);
        test::VandraRun run;
        run.dir().write("m.eml", "From: a@example.org\nSubject: one\n\nbody\n");
        std::filesystem::create_directory(run.dir().file("tmp"));
        run.env("TMPDIR", run.dir().file("tmp"));
        const test::RunResult r =
            run.run({"-mail", "-host:m.eml",
                     "-exec:kill -" + std::string(name) + " $PPID; cat >/dev/null"});
        EXPECT_EQ(r.exitCode, 128 + (std::string(name) == "TERM" ? SIGTERM : SIGHUP));
        EXPECT_EQ(namesIn(run.dir().file("tmp")), std::vector<std::string>{});
    }
    // A part waits under a temporary name in the extraction folder: a large
    // one (its own spooled file) and a small one (copied) are both removed.
    for (const std::size_t size : {std::size_t{3} << 20, std::size_t{300}}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, signal " + std::to_string(signal));
            test::VandraRun run;
            run.dir().write("m.eml", withAttachment("a.bin", size));
            std::filesystem::create_directory(run.dir().file("out"));
            const test::RunResult r = run.runProgram(underStrace(
                {"inject=chmod,fchmod,fchmodat:signal=" + std::to_string(signal) + ":when=1"},
                {"-mail", "-host:m.eml", "-extract:out", "-q"}));
            EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
            EXPECT_EQ(namesIn(run.dir().file("out")), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace vandra
