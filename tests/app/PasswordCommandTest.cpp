// The password command: its first output line is the password; every way it
// can fail is a failure with a reason that shows neither the command nor its
// output.
#include <gtest/gtest.h>

#include <string>

#include "app/PasswordCommand.h"

namespace vandra {
namespace {

TEST(PasswordCommandTest, FirstLineIsThePassword) {
    const struct {
        const char* command;
        const char* password;
    } cases[] = {
        {"printf 's3cret words\\nsecond line\\n'", "s3cret words"},
        {"printf 'token\\r\\n'", "token"},
        {"printf 'no line end'", "no line end"},
        // Standard input is empty, whatever vandra's own holds.
        {"cat; echo from-cat", "from-cat"},
        {"head -c 200000 /dev/zero | tr '\\0' x; echo", ""},
    };
    for (const auto& c : cases) {
        std::string password;
        std::string error;
        ASSERT_TRUE(PasswordCommand::run(c.command, password, error)) << c.command << ": " << error;
        if (*c.password != '\0') {
            EXPECT_EQ(password, c.password) << c.command;
        } else {
            // Output beyond the limit is dropped, and the command still ends.
            EXPECT_EQ(password.size(), PasswordCommand::kOutputLimit) << c.command;
        }
    }
}

TEST(PasswordCommandTest, FailuresSayWhyAndNothingMore) {
    const struct {
        const char* command;
        const char* error;
    } cases[] = {
        {"echo hidden; exit 3", "the password command failed (exit status 3)"},
        {"no-such-command-here 2>/dev/null", "the password command failed (exit status 127)"},
        {"printf '\\nlater\\n'", "the password command printed no password"},
        {"true", "the password command printed no password"},
        {"echo hidden; kill -9 $$", "the password command was ended by signal 9"},
    };
    for (const auto& c : cases) {
        std::string password = "unchanged";
        std::string error;
        EXPECT_FALSE(PasswordCommand::run(c.command, password, error)) << c.command;
        EXPECT_EQ(error, c.error) << c.command;
        EXPECT_EQ(password, "unchanged");
    }
}

}  // namespace
}  // namespace vandra
