// The base64 file coder and the raw socket probe, run as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>

#include "VandraRun.h"

namespace vandra::test {
namespace {

std::string randomBytes(std::size_t size) {
    // The fixed seed yields the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    // Carriage returns, line feeds and high bytes must come back as they were.
    bytes.replace(0, 6, "\r\n\x80\xFF\r\n", 6);
    return bytes;
}

TEST(UtilitiesTest, EncodeThenDecodeGivesTheInputBack) {
    // 1023, 1024 and 1025 leave the remainders 0, 1 and 2 when divided by 3, which decides the
    // padding, and they straddle a 1024-byte boundary.
    for (std::size_t size : {0u, 1u, 2u, 3u, 1023u, 1024u, 1025u, 5000u}) {
        // Zero needs its own branch, since replace() on an empty string would still insert the six
        // fixed bytes.
        const std::string input = size == 0 ? std::string() : randomBytes(size);
        VandraRun encode;
        encode.input(input);
        const RunResult encoded = encode.run({"-encode:base64"});
        ASSERT_EQ(encoded.exitCode, 0) << size;
        EXPECT_EQ(encoded.err, "");

        VandraRun decode;
        decode.input(encoded.out);
        const RunResult decoded = decode.run({"-decode:base64"});
        ASSERT_EQ(decoded.exitCode, 0) << size;
        EXPECT_EQ(decoded.out, input) << size;
    }
}

TEST(UtilitiesTest, LinesHaveTheWrapLengthAndEndInCrLf) {
    VandraRun run;
    // 300 bytes encode to 400 characters: five full lines of 76 and a last one of 20, which must
    // end in CR LF as well.
    run.input(randomBytes(300));
    const std::string out = run.run({"-encode:base64", "-wrap:76"}).out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.substr(76, 2), "\r\n") << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");

    VandraRun defaults;
    defaults.input(randomBytes(300));
    EXPECT_EQ(defaults.run({"-encode:base64"}).out.substr(72, 2), "\r\n");
}

TEST(UtilitiesTest, DecodingSkipsWhatIsNotBase64) {
    VandraRun run;
    // Without the foreign characters this reads "aGVsbG8". The last group has three characters and
    // no '=', and still yields its two bytes.
    run.input("aGVs\r\n bG8*!\n");
    EXPECT_EQ(run.run({"-decode:base64"}).out, "hello");
}

TEST(UtilitiesTest, CodersWithoutAToolOnlyEndTheCycle) {
    VandraRun run;
    run.input("begin 644 x\n");
    const RunResult r = run.run({"-decode:uue", "-from:a@example.org", "-to:b@example.org"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST(UtilitiesTest, OutputThatCannotBeWrittenFailsTheRun) {
    // /dev/full refuses every write with ENOSPC, as a full disk does.
    for (const char* utility : {"-encode:base64", "-decode:base64"}) {
        // "YWJj" is valid input for both directions, so each has something to write.
        const std::string command =
            "printf 'YWJj' | '" + vandraBinary() + "' " + utility + " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        // WEXITSTATUS has a meaning only for a process that exited by itself.
        ASSERT_TRUE(WIFEXITED(status)) << utility;
        EXPECT_EQ(WEXITSTATUS(status), 1) << utility;
    }
}

TEST(UtilitiesTest, RawProbeThatCannotConnectSaysSo) {
    VandraRun run;
    // The top-level domain "invalid" is reserved and never resolves, so the failure needs no
    // particular network.
    const RunResult r = run.run({"-rawsock", "-host:no-such-host.invalid"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Connect failed: -", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vandra::test
