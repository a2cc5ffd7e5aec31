#include "base/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace vandra {
namespace {

TEST(ResultTest, SuccessNamesItsCommitPointAndKeepsACountAboveZero) {
    const Result accepted = Result::committed(Result::Commit::serverAccepted, 1, "250 2.0.0 Ok");
    EXPECT_TRUE(accepted.succeeded());
    EXPECT_EQ(Result::Commit::serverAccepted, accepted.commit());
    EXPECT_EQ("250 2.0.0 Ok", accepted.serverLine());
    EXPECT_EQ("", accepted.text());
    EXPECT_EQ(7, Result::committed(Result::Commit::everyAnswered, 7).status());
    // A success never carries a status that reads as a failure.
    EXPECT_EQ(1, Result::committed(Result::Commit::fileSynced, -3).status());
    EXPECT_EQ(1, Result::committed(Result::Commit::nothingToDo, 0).status());
}

TEST(ResultTest, FailuresGiveTheSignedStatusAndTheirWords) {
    struct Case {
        Result result;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {Result::failure(Result::Kind::refused, "RCPT TO", "550 5.1.1 no such user"), -1,
         "RCPT TO: 550 5.1.1 no such user"},
        {Result::failure(Result::Kind::timedOut, "greeting"), -1, "greeting"},
        {Result::failure(Result::Kind::lost, "DATA", "connection lost: reset", ECONNRESET),
         -ECONNRESET, "DATA: connection lost: reset"},
        {Result::failure(Result::Kind::local, "", "could not write the file", ENOSPC), -1,
         "could not write the file"},
        // A failure can never be made to look like a success.
        {Result::failure(Result::Kind::ok, "end of data"), -1, "end of data"},
        // Neither yes nor no is no success either, though its status is 0.
        {Result::failure(Result::Kind::neutral, "greeting", "Proxy ready"), 0,
         "greeting: Proxy ready"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.result.failed()) << c.text;
        EXPECT_EQ(c.status, c.result.status()) << c.text;
        EXPECT_TRUE(c.result == c.status) << c.text;
        EXPECT_EQ(c.text, c.result.text());
    }
    EXPECT_EQ(Result::Kind::incomplete, Result::failure(Result::Kind::ok, "x").kind());
    EXPECT_EQ(ENOSPC, Result::failure(Result::Kind::local, "write", "", ENOSPC).error());
}

TEST(ResultTest, AStepOfTheCallersKeepsTheFailureAndLeavesASuccessAlone) {
    const Result lost =
        Result::failure(Result::Kind::lost, "greeting", "connection lost: reset", ECONNRESET)
            .inStep("connecting to the relay");
    EXPECT_EQ(Result::Kind::lost, lost.kind());
    EXPECT_EQ("connecting to the relay: connection lost: reset", lost.text());
    EXPECT_EQ(-ECONNRESET, lost.status());
    const Result sent =
        Result::committed(Result::Commit::serverAccepted, 1, "250 ok").inStep("sending");
    EXPECT_TRUE(sent.succeeded());
    EXPECT_EQ("", sent.step());
}

TEST(ResultTest, PrintsItsStatusAndWhyForTestMessages) {
    std::ostringstream out;
    out << Result::failure(Result::Kind::refused, "MAIL FROM", "451 try later");
    EXPECT_EQ("-1 (MAIL FROM: 451 try later)", out.str());
}

}  // namespace
}  // namespace vandra
