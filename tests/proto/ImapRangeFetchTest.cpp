#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "proto/ImapReader.h"
#include "proto/ImapScript.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::literal;
using test::ScriptedPeer;
using test::selectFour;
using namespace std::chrono_literals;

std::string header(const std::string& subject) {
    return "Subject: " + subject + "\r\nFrom: ann@example.org\r\n\r\n";
}

constexpr const char* kRangeCommand = "5 UID FETCH 12:14 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])";

// What the sink saw of one message.
struct Seen {
    std::uint32_t number;
    std::uint32_t uid;
    std::uint32_t size;
    std::string subject;
    std::string flags;
    bool operator==(const Seen&) const = default;
};

class ImapRangeFetchTest : public ::testing::Test {
protected:
    // Opens, logs in and selects; then the range 12..14.
    int fetchRange(bool (*keepGoing)(const Seen&) = nullptr) {
        peer.start();
        EXPECT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
        EXPECT_EQ(reader.login("alice", "secret"), 1);
        EXPECT_EQ(reader.selectFolder("INBOX"), 1);
        // The caller's mode must not change how a header block is parsed.
        reader.parseMode = MailboxReader::kParseNormal;
        return reader.fetchHeaderRange(12, 14, [&](const ImapReader::RangeMessage& message) {
            seen.push_back({message.number, message.uid, message.size.value_or(0),
                            reader.subjectText().str(), reader.flagsText().str()});
            EXPECT_EQ(reader.currentUid(), message.uid);
            return keepGoing == nullptr || keepGoing(seen.back());
        });
    }

    // The next command is answered in step: the fetch read its whole answer.
    static void expectInStep(ScriptedPeer& peer, int tag) {
        const std::string t = std::to_string(tag);
        peer.expectLine(t + " UID STORE 12 +FLAGS (\\Deleted)").send(t + " OK Store completed\r\n");
    }
    void checkInStep() { EXPECT_EQ(reader.deleteByUid(12), 1); }

    ScriptedPeer peer;
    ImapReader reader;
    std::vector<Seen> seen;
};

TEST_F(ImapRangeFetchTest, HeadersOfTheRangeInOneCommandWithItemsInAnyOrderAndUntaggedLines) {
    const std::string second = header("second");
    selectFour(peer)
        .expectLine(kRangeCommand)
        // The first answer in pieces, cut inside the announcement and the block.
        .send("* 2 FETCH (UID 12 FLAGS (\\Seen) RFC822.SIZE 200 BODY[HEADER] {" +
              std::to_string(second.size()))
        .sleep(20ms)
        .send("}\r\n" + second.substr(0, 10))
        .sleep(20ms)
        .send(second.substr(10) + ")\r\n")
        // Between the answers: a flag change, new mail, words for the user.
        .send(
            "* 1 FETCH (FLAGS (\\Seen \\Answered))\r\n* 5 EXISTS\r\n"
            "* OK [ALERT] Maintenance at noon\r\n")
        // UID, size and flags after the literal.
        .send("* 3 FETCH (BODY[HEADER] " + literal(header("third")) +
              " UID 13 RFC822.SIZE 300 FLAGS (\\Deleted))\r\n")
        .send("* 4 FETCH (UID 14 RFC822.SIZE 400 FLAGS () BODY[HEADER] " +
              literal(header("fourth")) + ")\r\n5 OK Fetch completed\r\n");
    expectInStep(peer, 6);
    testing::internal::CaptureStderr();
    ASSERT_EQ(fetchRange(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "* OK [ALERT] Maintenance at noon\n");
    EXPECT_EQ(seen, (std::vector<Seen>{{2, 12, 200, "second", "\\Seen"},
                                       {3, 13, 300, "third", "\\Deleted"},
                                       {4, 14, 400, "fourth", ""}}));
    EXPECT_EQ(reader.messageCount(), 5);
    EXPECT_EQ(reader.messageUid(2), 12u);  // new mail keeps the table
    checkInStep();
    EXPECT_TRUE(peer.join());
}

// A fault in the answer: the fetch fails (or stops) without handing on a
// message that is not the one its answer names, and unless the connection
// is gone the next command starts in step.
struct Fault {
    const char* name;
    std::string answer;  // after the command; the peer closes when it ends without a tag
    int result;
    std::vector<std::string> subjects;  // what the sink saw
    const char* stderrText;
    // The subject left in the fields: only ever one handed on whole.
    const char* left = "[no subject]";
    bool stopAfterFirst = false;
    long long literalLimit = ImapReader::kLiteralLimit;
};

std::string answer(int number, const std::string& subject) {
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(number + 10) +
           " FLAGS () BODY[HEADER] " + literal(header(subject)) + ")\r\n";
}

class ImapRangeFaultTest : public ImapRangeFetchTest,
                           public ::testing::WithParamInterface<Fault> {};

TEST_P(ImapRangeFaultTest, FailsWithoutShowingAnotherMessage) {
    const Fault& fault = GetParam();
    selectFour(peer).expectLine(kRangeCommand).send(fault.answer);
    const bool tagged =
        fault.answer.rfind("5 ", 0) == 0 || fault.answer.find("\r\n5 ") != std::string::npos;
    if (tagged) {
        expectInStep(peer, 6);
    } else {
        peer.close();
    }
    testing::internal::CaptureStderr();
    reader.literalLimit = fault.literalLimit;
    bool (*stop)(const Seen&) = [](const Seen&) { return false; };
    const int result = fetchRange(fault.stopAfterFirst ? stop : nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, fault.result);
    std::vector<std::string> subjects;
    for (const Seen& message : seen) subjects.push_back(message.subject);
    EXPECT_EQ(subjects, fault.subjects);
    EXPECT_NE(errors.find(fault.stderrText), std::string::npos) << errors;
    if (result < 0) {
        EXPECT_EQ(reader.subjectText(), fault.left);
    }
    if (tagged) {
        checkInStep();
    } else {
        EXPECT_FALSE(reader.isConnected());
    }
    EXPECT_TRUE(peer.join());
}

const std::string kSecond = answer(2, "second");
const std::string kThird = answer(3, "third");

INSTANTIATE_TEST_SUITE_P(
    Answers, ImapRangeFaultTest,
    ::testing::Values(
        Fault{"NoMessageInTheRange", "5 OK Fetch completed\r\n", 1, {}, ""},
        Fault{"TaggedNo", kSecond + "5 NO Fetch failed\r\n", -1, {"second"}, "", "second"},
        Fault{"UidOutsideTheRange",
              kSecond + answer(1, "first") + kThird + "5 OK Done\r\n",
              -1,
              {"second"},
              "Message nbr missmatch: got = 11, expected = 12:14"},
        Fault{"NoUid",
              "* 2 FETCH (BODY[HEADER] " + literal(header("second")) + ")\r\n" + kThird +
                  "5 OK Done\r\n",
              -1,
              {},
              "Message nbr missmatch: got = 0, expected = 12:14"},
        Fault{"NoFetch",
              "* 2 STORE (UID 12)\r\n" + kThird + "5 OK Done\r\n",
              -1,
              {},
              "Message missmatch: got = STORE, expected = FETCH"},
        Fault{"SinkStops", kSecond + kThird + "5 OK Done\r\n", 0, {"second"}, "", "", true},
        Fault{"ClosesInsideAHeaderBlock",
              kSecond + kThird.substr(0, kThird.size() - 12),
              -1,
              {"second"},
              ""},
        Fault{"ClosesBetweenAnswers", kSecond, -1, {"second"}, "", "second"},
        Fault{"MoreAnswersThanUids",
              kSecond + kThird + answer(4, "fourth") + kSecond,
              -1,
              {"second", "third", "fourth"},
              "Stopped reading: the server's answer to UID FETCH exceeds one message for each "
              "UID of the range",
              "fourth"},
        Fault{"LiteralBeyondTheLimit", kSecond + kThird, -1, {}, "", "[no subject]", false, 20}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandra
