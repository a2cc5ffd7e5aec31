/*
 * Runs the reading side against a fake mailbox and a fake sender in memory and compares the exit
 * code, both outputs and the logs of what was asked of the fakes. A test fills the reader's
 * messages and any failing results first, then calls run() with the options, then checks. The
 * reader's log is the proof of order and of safe deletion: "F 1" is a whole fetch, "H 1" a fetch
 * of headers, "D 1" a deletion, so a message without its "D" was kept. Settings and logs live in
 * the harness and last from one run to the next, which is why most cases build a new one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeMailbox.h"
#include "receive/ReceiveDriver.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::DriverHarness;
using test::FakeMessage;
using test::FakePart;
using test::TempDir;

const std::vector<std::string> kLogin{"-user:bob", "-pass:pw"};

// Puts the login in front: with({"-rm"}) gives "-user:bob", "-pass:pw", "-rm". Tests of the login
// itself leave this out, since a run without a password asks for one.
std::vector<std::string> with(std::vector<std::string> options) {
    options.insert(options.begin(), kLogin.begin(), kLogin.end());
    return options;
}

// The size is not set here, so the fake's default counts in the summary line: eight such messages
// are announced as 800 bytes.
FakeMessage simple(const std::string& subject, const std::string& from = "ann@example.org") {
    FakeMessage m;
    m.subject = subject;
    m.from = from;
    m.to = "bob@example.org";
    m.date = "Mon, 1 Jan 2024 10:00:00 +0000";
    m.body = "body of " + subject + "\n";
    return m;
}

// The numbers of the whole fetches in a log.
std::vector<int> fetched(const std::string& log) {
    std::vector<int> numbers;
    // The blank after the letter belongs to the search, and stoi stops at the semicolon: "login
    // bob;F 1;D 1;F 2;quit;" gives 1 and 2. Header fetches ("H 1") and deletions are passed over.
    for (std::size_t at = log.find("F "); at != std::string::npos; at = log.find("F ", at + 1)) {
        numbers.push_back(std::stoi(log.substr(at + 2)));
    }
    return numbers;
}

TEST(ReceiveDriverTest, ShowsSummaryHeadersBodyPartsAndSavesAttachments) {
    TempDir dir;
    DriverHarness h;
    FakeMessage m = simple("Quarterly report", "Ann <ann@example.org>");
    m.replyTo = "reply@example.org";
    m.cc = "carol@example.org";
    m.importance = 1;
    m.size = 200;
    m.body = "Hello Bob,\nsee attached.\n";
    // A part without a file name is shown as text, one with a name is saved. The length 12 is
    // given because the data holds a zero byte: made from the literal alone, the string would end
    // after its first 9 bytes.
    m.parts = {{"--\nsignature\n", "", "text/plain"},
               {std::string("%PDF-1.4 \0\x01\xff", 12), "report.pdf", "application/pdf"}};
    h.reader.messages = {m};

    const auto r = h.run(with({"-extract:" + dir.path().string(), "-org:ACME", "-size"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "There are 1 messages waiting (200 bytes)\n"
              "1. Quarterly report\n"
              "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
              "Importance: High\n"
              "Organization: ACME\n"
              "From: Ann <ann@example.org>\n"
              "Reply-To: reply@example.org\n"
              "To: bob@example.org\n"
              "Cc: carol@example.org\n"
              "Size: 200 bytes\n"
              "\n"
              "Hello Bob,\nsee attached.\n\n"
              "\n--\nsignature\n\n"
              "Attachment: report.pdf (12 bytes) (application/pdf)\n"
              "\n\n");
    EXPECT_EQ(dir.read("report.pdf"), std::string("%PDF-1.4 \0\x01\xff", 12));
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;quit;");
    // The driver keeps the values of the last message, for what follows.
    EXPECT_EQ(h.viewed.subject, "Quarterly report");
    EXPECT_EQ(h.viewed.from, "Ann <ann@example.org>");
    EXPECT_EQ(h.viewed.importanceText, "High");
    EXPECT_EQ(h.processedCount, 1);
}

// The run's settings are what the options made them: a viewed message's
// fields and the password typed at the prompt stay out of them, so the next
// pass over the same settings starts as the first did.
TEST(ReceiveDriverTest, AViewedMessageLeavesTheRunsSettingsAsTheOptionsMadeThem) {
    DriverHarness h;
    FakeMessage m = simple("Quarterly report", "Ann <ann@example.org>");
    m.cc = "carol@example.org";
    m.importance = 1;
    m.receiptTo = "ann@example.org";
    h.reader.messages = {m};
    // No "-pass" is given, so the password comes from the second argument, the text typed at the
    // prompt.
    const auto first = h.run({"-user:bob", "-to:me@example.org", "-s:kept", "-receipt"}, "typed\n");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(h.viewed.subject, "Quarterly report");

    const Settings& s = h.settings;
    EXPECT_EQ(s.to, "me@example.org");
    EXPECT_EQ(s.subject, "kept");
    EXPECT_EQ(s.from, "");
    EXPECT_EQ(s.cc, "");
    EXPECT_EQ(s.importanceText, "");
    EXPECT_EQ(s.dispositionTo, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.processedCount, 0);

    const std::string firstSends = h.sender.log;
    // The harness still holds the first run's settings, so an empty option list repeats that run.
    // The prompt is part of the compared output, so a password kept from the first run would show
    // as a difference. The sender's log goes on growing, hence twice the first text, while
    // processedCount starts anew and is 1 again.
    const auto again = h.run({}, "typed\n");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(h.sender.log, firstSends + firstSends);
    EXPECT_EQ(h.processedCount, 1);
}

TEST(ReceiveDriverTest, MissingFieldsShowDefaultsAndHarvestOnlyRealAddresses) {
    TempDir dir;
    DriverHarness h;
    // Three cases for the header lines: no fields at all; a Reply-To equal to the sender, which
    // gets no line of its own; and control bytes in a subject, which come out as "?" even though
    // this harness is not set to be a terminal.
    FakeMessage bare;
    bare.body = "x\n";
    FakeMessage known = simple("hi", "ann@example.org");
    known.replyTo = "ann@example.org";
    FakeMessage escaping = simple("bell\x07 and \x1b[2J", "eve@example.org");
    h.reader.messages = {bare, known, escaping};

    const auto r = h.run(with({"-br", "-harvest:" + dir.file("harvest.txt")}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "There are 3 messages waiting (300 bytes)\n"
              "1. [no subject]\nDate: [unknown]\nFrom: [unknown]\nTo: [unknown]\n\n"
              "2. hi\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nFrom: ann@example.org\n"
              "To: bob@example.org\n\n"
              "3. bell? and ?[2J\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n"
              "From: eve@example.org\nTo: bob@example.org\n\n");
    // The address that stands in both From and Reply-To is written once, and the "[unknown]" shown
    // for a missing sender is not harvested.
    EXPECT_EQ(dir.read("harvest.txt"), "ann@example.org\neve@example.org\n");
    // Browsing fetches headers alone.
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;H 1;H 2;H 3;quit;");
}

TEST(ReceiveDriverTest, MessageRangeFromMsgAndFirst) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> fetched;
        bool summary;
    };
    // The value of "-first" counts the messages after the starting one, so n reads up to n + 1 of
    // them: "-first:3" reads 1 to 4, and "-msg:5" with "-first:2" reads 5, 6 and 7.
    const std::vector<Case> cases{
        {{}, {1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{"-msg:5"}, {5}, true},
        {{"-first:3"}, {1, 2, 3, 4}, true},
        {{"-msg:5", "-first:2"}, {5, 6, 7}, true},
        {{"-msg:9"}, {}, true},   // above the count: no pass, the summary still shows
        {{"-msg:-3"}, {}, true},  // without sign, beyond every message
        {{"-msg:0"}, {}, true},   // the empty message: one pass, nothing fetched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        DriverHarness h;
        for (int i = 1; i <= 8; ++i) h.reader.messages.push_back(simple("m" + std::to_string(i)));
        const auto r = h.run(with(c.options));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(fetched(h.reader.log), c.fetched);
        // rfind with position 0 tests for a prefix. The summary counts the whole mailbox, whatever
        // range is read.
        EXPECT_EQ(r.out.rfind("There are 8 messages waiting (800 bytes)\n", 0), 0u);
    }

    // Message 0 makes one pass without a fetch, so the count is 1 and the viewed fields are the
    // run's own: To comes from the settings, not from the message in the mailbox.
    DriverHarness empty;
    empty.settings.to = "me@example.org";
    empty.reader.messages = {simple("kept out")};
    empty.reader.messages[0].to = "someone@example.org";
    const auto r = empty.run(with({"-msg:0", "-q"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(empty.processedCount, 1);
    EXPECT_EQ(empty.viewed.to, "me@example.org");
    EXPECT_EQ(empty.viewed.subject, "");
}

TEST(ReceiveDriverTest, FiltersKeepOnlyFittingMessages) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> fetched;
    };
    // "-pat" and "-nopat" look at the subject, "-spat" and "-nospat" at the sender, "-masq" at the
    // name in To. Filters add up, and case does not count in the pattern: "*REPORT*" fits messages
    // 1 and 3, "ann*" fits only 1, so 1 is left.
    const std::vector<Case> cases{
        {{"-pat:*report*"}, {1, 3}},      {{"-nopat:*report*"}, {2}},
        {{"-spat:*example.org"}, {1, 2}}, {{"-nospat:*example.org"}, {3}},
        {{"-masq:Bob Builder"}, {2}},     {{"-pat:*REPORT*", "-spat:ann*"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        DriverHarness h;
        h.reader.messages = {simple("Weekly report"), simple("lunch", "bob@example.org"),
                             simple("report draft", "zed@other.test")};
        h.reader.messages[1].to = "Bob Builder <bob@example.org>, Alice <a@example.org>";
        const auto r = h.run(with(c.options));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(fetched(h.reader.log), c.fetched);
        // Every pass counts, kept or not.
        EXPECT_EQ(h.processedCount, 3);
    }
}

TEST(ReceiveDriverTest, FilterFetchesOnlyAndNeverDeletes) {
    DriverHarness h;
    h.reader.messages = {simple("a"), simple("b")};
    // A filtered run prints no message and sends no deletion: both are fetched, yet the log has no
    // "D" in spite of "-rm".
    const auto r = h.run(with({"-filter:x", "-rm"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");  // "-rm" also drops the summary line
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;F 2;quit;");
}

// Without "-br" each deletion follows its own fetch, so a run that breaks off has not deleted a
// message it never read. With "-br" and "-rm" no header is fetched or shown; the range is deleted
// at the end, and "-first:1" makes that messages 1 and 2 and leaves 3.
TEST(ReceiveDriverTest, DeletesEachMessageOrTheBrowsedRangeAfterTheLoop) {
    DriverHarness each;
    each.reader.messages = {simple("a"), simple("b")};
    auto r = each.run(with({"-rm", "-q"}));
    EXPECT_EQ(r.code, 0);
    // Quiet leaves out the header lines and the deletion lines, not the body.
    EXPECT_EQ(r.out, "body of a\n\n\nbody of b\n\n\n");
    EXPECT_EQ(each.reader.log, "open localhost:110;login bob;F 1;D 1;F 2;D 2;quit;");

    DriverHarness shown;
    shown.reader.messages = {simple("a")};
    r = shown.run(with({"-rm", "-raw"}));
    EXPECT_EQ(r.out, "body of a\n\n\n\nDeleted message #1\n");

    DriverHarness browsed;
    browsed.reader.messages = {simple("a"), simple("b"), simple("c")};
    r = browsed.run(with({"-rm", "-br", "-first:1"}));
    EXPECT_EQ(r.code, 0);
    // After browsing, the text has a blank behind the number sign, unlike "#1" above.
    EXPECT_EQ(r.out, "Deleted message # 1\nDeleted message # 2\n");
    EXPECT_EQ(browsed.reader.log, "open localhost:110;login bob;D 1;D 2;quit;");
}

TEST(ReceiveDriverTest, FailedDeletionAndPop3UndeleteEndTheRun) {
    DriverHarness h;
    h.reader.messages = {simple("a"), simple("b")};
    h.reader.deleteResult = -1;
    auto r = h.run(with({"-rm", "-q"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not delete message, error= -1\n");
    // Message 2 is not fetched after the refusal, but quit is still sent. In POP3 that matters,
    // since a server carries out the deletions it accepted only at QUIT.
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;D 1;quit;");

    DriverHarness undelete;
    undelete.reader.messages = {simple("a")};
    // POP3 has no command that takes back a single deletion, so "-unrm" fails with error 0 and not
    // with a code from the server.
    r = undelete.run(with({"-unrm", "-q"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not delete message, error= 0\n");

    // After browsing, every refusal is named, nothing claims a deletion,
    // and the run fails.
    DriverHarness browsed;
    browsed.reader.messages = {simple("a"), simple("b")};
    browsed.reader.deleteResult = -1;
    r = browsed.run(with({"-rm", "-br", "-first:1"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Could not delete message #1, error= -1\nCould not delete message #2, error= -1\n");
    EXPECT_EQ(browsed.reader.log, "open localhost:110;login bob;D 1;D 2;quit;");
}

TEST(ReceiveDriverTest, MessageWhoseShowingFailedIsKeptAndTheRunFails) {
    const std::vector<FakeMessage> messages = {simple("a"), simple("b"), simple("c")};
    DriverHarness whole;
    whole.reader.messages = messages;
    // A run with room for everything gives the full text, from which the place of the later
    // failure is worked out.
    const std::string shown = whole.run(with({"-rm"})).out;
    ASSERT_NE(shown.find("body of b"), std::string::npos);

    // Standard output fills up inside the second message's body.
    DriverHarness h;
    h.reader.messages = messages;
    // Leaves room up to and including the word "body" of message 2, so the write fails in the
    // middle of its text. The offset fits because both runs print the same up to there.
    test::FullAfter full(shown.find("body of b") + 4);
    h.outBuffer = &full;
    const auto r = h.run(with({"-rm"}));
    EXPECT_EQ(r.code, 1);
    // Message 1 was shown whole and may go, 2 is fetched but kept, and 3 is not fetched, as
    // nothing more could be shown.
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;D 1;F 2;quit;");
    EXPECT_EQ(r.err,
              "Could not write message #2 to standard output\n"
              "WARNING: message #2 was not deleted: it could not be handled\n");
    EXPECT_NE(full.text().find("Deleted message #1\n"), std::string::npos);

    // The same when nothing at all can be written.
    DriverHarness none;
    none.reader.messages = messages;
    test::FullAfter nothing(0);
    none.outBuffer = &nothing;
    EXPECT_EQ(none.run(with({"-rm"})).code, 1);
    EXPECT_EQ(none.reader.log.find("D "), std::string::npos) << none.reader.log;
}

TEST(ReceiveDriverTest, XitReturnsTheCountAlone) {
    DriverHarness h;
    h.reader.messages = {simple("a"), simple("b"), simple("c")};
    const auto r = h.run(with({"-xit"}));
    // The exit code carries the count, so 3 is no failure here. Nothing is fetched to find it.
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;quit;");
}

constexpr const char* kMissingPassword =
    "Missing password (give it with \"-pass:\", in ~/.netrc, or type it at a terminal)\n";

TEST(ReceiveDriverTest, CredentialsConnectAndLoginFailures) {
    DriverHarness noUser;
    auto r = noUser.run({"-pass:x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Missing userid\n");
    // The user is checked before any connection is made, so the log stays empty.
    EXPECT_EQ(noUser.reader.log, "");

    // The prompt reads the password; an empty answer is a missing password.
    DriverHarness prompted;
    r = prompted.run({"-user:bob"}, "typed\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Password: \n", 0), 0u);
    EXPECT_EQ(prompted.reader.loginPassword, "typed");
    DriverHarness unanswered;
    r = unanswered.run({"-user:bob"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kMissingPassword);

    // With a log file nobody could answer a prompt.
    TempDir dir;
    DriverHarness logged;
    // Input is on offer as before, yet it is not used: no prompt appears and the password counts
    // as missing.
    r = logged.run({"-user:bob", "-log:" + dir.file("log")}, "typed\n");
    EXPECT_EQ(r.err, kMissingPassword);
    EXPECT_EQ(r.out, "");

    DriverHarness refused;
    refused.reader.openResults = {-111};
    // Two retries come on top of the first attempt, which makes three opens; the one listed result
    // answers all of them.
    r = refused.run(with({"-retries:2"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not connect to: localhost:110, error= -111 (connection refused)\n");
    EXPECT_EQ(refused.reader.log, "open localhost:110;open localhost:110;open localhost:110;");

    DriverHarness third;
    // Two refusals and then a success: the last attempt that "-retries:2" allows still saves the
    // run.
    third.reader.openResults = {-111, -111, 1};
    r = third.run(with({"-retries:2", "-q"}));
    EXPECT_EQ(r.code, 0);

    DriverHarness denied;
    denied.reader.loginResult = -1;
    r = denied.run({"-user:bob", "-pass:hunter2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Could not log in as 'bob' to: localhost:110\n"
              "-ERR [AUTH] Authentication failed.\n");
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(denied.reader.log, "open localhost:110;login bob;quit;");

    DriverHarness local;
    local.reader.loginResult = -1;  // never asked: "-mail" sends no login
    r = local.run({"-mail", "-q"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(local.reader.log, "open localhost:110;quit;");
}

TEST(ReceiveDriverTest, FetchFailureEndsTheRunAfterQuitting) {
    DriverHarness h;
    h.reader.messages = {simple("a"), simple("b"), simple("c")};
    // The second number in "(2/2)" is not the size of the mailbox, which is 3. Message 1 has been
    // shown by then, 3 is not tried, and the session still ends with quit.
    h.reader.failFetchAt = 2;
    const auto r = h.run(with({"-q"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not retrieve message (2/2), error= -1\n");
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;F 2;quit;");
}

TEST(ReceiveDriverTest, ExecFeedsTheMessageAndKeepsItWhenTheCommandFails) {
    TempDir dir;
    DriverHarness h;
    h.reader.messages = {simple("a"), simple("b")};
    // The command reads the message on its standard input, and the shell's ">>" gathers both
    // bodies in one file. Each message is deleted only after its own command has succeeded.
    const auto r = h.run(with({"-exec:cat >> " + dir.file("got"), "-rm", "-q"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dir.read("got"), "body of a\nbody of b\n");
    EXPECT_EQ(h.reader.log, "open localhost:110;login bob;F 1;D 1;F 2;D 2;quit;");

    DriverHarness failing;
    failing.reader.messages = {simple("a"), simple("b")};
    // The failing command keeps its message but does not stop the run: message 2 is tried as well,
    // no deletion goes out, and the code is 1.
    const auto f = failing.run(with({"-exec:exit 3", "-rm", "-q"}));
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(failing.reader.log, "open localhost:110;login bob;F 1;F 2;quit;");
    EXPECT_NE(f.err.find("Could not run command 'exit 3' for message #1, status= 3\n"),
              std::string::npos);
    EXPECT_NE(f.err.find("WARNING: message #2 was not deleted"), std::string::npos);
}

TEST(ReceiveDriverTest, AppendsToFileWithSeparatorAndSavesItsAttachments) {
    TempDir dir;
    DriverHarness h;
    FakeMessage m = simple("a");
    m.parts = {{"inline text", "", "text/plain"}, {"PNGDATA", "pic.png", "image/png"}};
    h.reader.messages = {m, simple("b")};
    const auto r = h.run(with({"-file:" + dir.file("box"), "-sep:From -", "-q",
                               "-extract:" + dir.path().string(), "-v"}));
    EXPECT_EQ(r.code, 0);
    // The separator stands on a line of its own before each message. "inline text" brings no line
    // end, so one is added to keep the attachment line apart. The named part is only mentioned
    // here; its 7 bytes go to pic.png.
    EXPECT_EQ(dir.read("box"),
              "From -\nbody of a\ninline text\nAttachment: pic.png (7 bytes)\n"
              "From -\nbody of b\n");
    EXPECT_EQ(dir.read("pic.png"), "PNGDATA");
    EXPECT_EQ(r.out,
              "Get body, length = 10 bytes\n"
              "Get Attachment '' 11 bytes of data, MIME-type = text/plain\n"
              "Get Attachment 'pic.png' 7 bytes of data, MIME-type = image/png\n"
              "Get body, length = 10 bytes\n");
}

TEST(ReceiveDriverTest, UnwritableTargetsKeepTheMessage) {
    TempDir dir;
    // A path under a regular file cannot be created, not even by root.
    dir.write("plain", "x");
    const std::string blocked = dir.file("plain") + "/sub";
    FakeMessage m = simple("with attachment");
    m.parts = {{"data", "a.bin", "application/octet-stream"}};

    DriverHarness extract;
    extract.reader.messages = {m, simple("plain one")};
    auto r = extract.run(with({"-extract:" + blocked, "-rm", "-q"}));
    EXPECT_EQ(r.code, 1);
    // A failed attachment costs only its own message: 1 is kept, while 2, which has nothing to
    // extract, is read and deleted.
    EXPECT_EQ(extract.reader.log, "open localhost:110;login bob;F 1;F 2;D 2;quit;");
    EXPECT_EQ(r.err, "Could not create attachment file: '" + blocked +
                         "/a.bin': Not a directory\n"
                         "WARNING: message #1 was not deleted: it could not be handled\n");

    DriverHarness file;
    file.reader.messages = {simple("a")};
    r = file.run(with({"-file:" + blocked, "-rm", "-q"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(file.reader.log, "open localhost:110;login bob;F 1;quit;");
    EXPECT_EQ(r.err.rfind("Could not append to file: '" + blocked + "': Not a directory\n", 0), 0u);
}

TEST(ReceiveDriverTest, NoattSkipsNamedPartsAndRawDropsCarriageReturns) {
    DriverHarness h;
    FakeMessage m = simple("a");
    m.body = "line one\r\nline two\r\n";
    m.parts = {{"data", "a.bin", "application/octet-stream"}};
    h.reader.messages = {m};
    const auto r = h.run(with({"-raw", "-noatt"}));
    // The named part leaves no trace, not even an "Attachment:" line, and each "\r\n" has become
    // "\n".
    EXPECT_EQ(r.out, "line one\nline two\n\n\n\n");
}

TEST(ReceiveDriverTest, ReceiptGoesThroughTheCurrentSender) {
    DriverHarness h;
    FakeMessage m = simple("Plans", "ann@example.org");
    m.receiptTo = "ann@example.org";
    h.reader.messages = {m};
    auto r = h.run(with({"-receipt", "-br"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Disposition-Notification-To: ann@example.org\n DONE!\n"),
              std::string::npos);
    // The receipt goes from the message's own To address back to the address that asked for it.
    EXPECT_EQ(h.sender.log,
              "open localhost:25;send from=bob@example.org to=ann@example.org "
              "subject=RECEIPT: Plans (RECEIPT) body=0;quit;");

    DriverHarness offline;
    offline.reader.messages = {m};
    // A receipt that cannot be sent makes the run end with 1, but the reader's session is still
    // closed with quit.
    offline.sender.openResult = -111;
    r = offline.run(with({"-receipt", "-br"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Could not connect to server: localhost:25, error= -111 (connection refused)\n");
    EXPECT_EQ(offline.reader.log, "open localhost:110;login bob;H 1;quit;");
}

TEST(ReceiveDriverTest, XitCountStopsAtTheHighestExitStatus) {
    // An exit status has eight bits: 256 would arrive as 0, like an empty mailbox, and 300 as 44,
    // so the count stops at 255. The first pair names its type because the list's element type is
    // deduced from it; the others are converted.
    for (const auto& [messages, code] : {std::pair{254, 254}, {255, 255}, {256, 255}, {300, 255}}) {
        SCOPED_TRACE(messages);
        DriverHarness h;
        h.reader.messages.assign(static_cast<std::size_t>(messages), simple("m"));
        EXPECT_EQ(h.run(with({"-xit"})).code, code);
    }
}

TEST(ReceiveDriverTest, WithoutRemovalFailuresWarnAndTheRunGoesOn) {
    TempDir dir;
    dir.write("plain", "x");
    FakeMessage m = simple("with attachment");
    m.parts = {{"data", "a.bin", "application/octet-stream"}};

    DriverHarness exec;
    exec.reader.messages = {simple("a"), simple("b")};
    auto r = exec.run(with({"-exec:exit 3", "-q"}));
    // With "-rm" the same failing command ends the run with 1; here no deletion depends on it, so
    // it is reported and the code stays 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(exec.reader.log, "open localhost:110;login bob;F 1;F 2;quit;");
    EXPECT_NE(r.err.find("for message #2, status= 3\n"), std::string::npos);

    DriverHarness extract;
    extract.reader.messages = {m, simple("b")};
    r = extract.run(with({"-extract:" + dir.file("plain") + "/sub", "-q"}));
    // The run goes on, but a part that could not be saved is a failure.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(extract.reader.log, "open localhost:110;login bob;F 1;F 2;quit;");
    EXPECT_NE(r.err.find("Could not create attachment file"), std::string::npos);
}

TEST(ReceiveDriverTest, MessageCutAtAParserLimitIsReportedAndKept) {
    FakeMessage cut = simple("many parts");
    // Marks the message as cut short in reading. With "-rm" it has to be kept, since deleting it
    // would lose what was not read, and the run fails; without "-rm" there is only the warning and
    // the code is 0.
    cut.dropped = "more than 4096 parts";
    const std::string warning = "WARNING: message #1 was not read whole: more than 4096 parts\n";

    DriverHarness removing;
    removing.reader.messages = {cut, simple("b")};
    auto r = removing.run(with({"-rm", "-q"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(removing.reader.log, "open localhost:110;login bob;F 1;F 2;D 2;quit;");
    EXPECT_EQ(r.err, warning + "WARNING: message #1 was not deleted: it could not be handled\n");

    DriverHarness reading;
    reading.reader.messages = {cut};
    r = reading.run(with({"-q"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, warning);
}

TEST(ReceiveDriverTest, TerminalSeesNoControlSequencesOfTheMessage) {
    FakeMessage m = simple("colours");
    m.body = "title\x1b]0;owned\x07 red\x1b[31m\ttab\r\nend\x7f\n";
    m.parts = {{"clip\x1b]52;c;ZXZpbA==\x07\n", "", "text/plain"}};
    // Escape, bell and delete bytes each become one "?", while tab, carriage return and line feed
    // stay because they lay out the text. The characters behind an escape byte remain, but without
    // it a terminal shows them as plain text.
    const std::string shown = "title?]0;owned? red?[31m\ttab\r\nend?\n";

    TempDir dir;
    DriverHarness terminal;
    terminal.terminal = true;
    terminal.reader.messages = {m};
    auto r = terminal.run(with({"-q", "-extract:" + dir.path().string()}));
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("clip?]52;c;ZXZpbA==?\n"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

    // Into a pipe or a file, and in raw mode, the bytes stay as they came.
    DriverHarness pipe;
    pipe.reader.messages = {m};
    r = pipe.run(with({"-q"}));
    EXPECT_NE(r.out.find(m.body), std::string::npos);
    DriverHarness raw;
    // Set on purpose: raw mode passes the bytes on even when the output is a terminal.
    raw.terminal = true;
    raw.reader.messages = {m};
    r = raw.run(with({"-raw"}));
    EXPECT_NE(r.out.find("title\x1b]0;owned\x07"), std::string::npos);
}

TEST(ReceiveDriverTest, ReceiptGoesOnceAndARefusedOneFails) {
    struct Case {
        const char* receiptTo;
        const char* sentTo;  // empty: no receipt
    };
    const Case cases[] = {
        {"ann@example.org, boss@example.org", "ann@example.org"},
        {"\"Ann, A.\" <ann@EXAMPLE.org>, x@example.org", "\"Ann, A.\" <ann@EXAMPLE.org>"},
        {"victim@elsewhere.test, other@elsewhere.test", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiptTo);
        DriverHarness h;
        FakeMessage m = simple("Plans", "ann@example.org");
        m.receiptTo = c.receiptTo;
        h.reader.messages = {m};
        const auto r = h.run(with({"-receipt", "-br"}));
        EXPECT_EQ(r.code, 0);
        // A receipt held back does not even open a session at the sender; it gives a warning, and
        // the code is still 0.
        if (*c.sentTo == '\0') {
            EXPECT_EQ(h.sender.log, "");
            EXPECT_NE(r.err.find("WARNING: no receipt sent"), std::string::npos);
        } else {
            EXPECT_EQ(h.sender.log,
                      "open localhost:25;send from=bob@example.org to=" + std::string(c.sentTo) +
                          " subject=RECEIPT: Plans (RECEIPT) body=0;quit;");
        }
    }

    DriverHarness refused;
    FakeMessage m = simple("Plans", "ann@example.org");
    m.receiptTo = "ann@example.org";
    refused.reader.messages = {m, simple("b")};
    // Here the receipt was due and the server refused it. That counts as a failure to handle the
    // message, so it is kept in spite of "-rm".
    refused.sender.sendResult = -1;
    const auto r = refused.run(with({"-receipt", "-rm"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("DONE!"), std::string::npos);
    EXPECT_NE(r.err.find("WARNING: message #1 was not deleted"), std::string::npos);
}

TEST(ReceiveDriverTest, FindNoCase) {
    // The result is a position counted from 0, here behind the five characters "Seen "; each
    // doubled backslash is one character in the text.
    EXPECT_EQ(findNoCase("Seen \\DELETED", "\\deleted"), 5);
    EXPECT_EQ(findNoCase("\\Seen", "\\Deleted"), -1);
    // An empty search text gives -1, where std::string::find would give 0, and a null text counts
    // as no match.
    EXPECT_EQ(findNoCase("", ""), -1);
    EXPECT_EQ(findNoCase(nullptr, "x"), -1);
}

}  // namespace
}  // namespace vandra
