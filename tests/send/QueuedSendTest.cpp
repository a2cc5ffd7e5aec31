// The send queue against scripted SMTP servers: which failures keep the
// message, what "-rm" may remove, and how "-flush" sends, keeps and sets
// aside the queued messages.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackListener.h"
#include "support/ScriptedPeer.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the server saw of each message: its envelope lines and its data,
// transparency dots removed.
struct Seen {
    std::mutex lock;
    std::vector<std::string> envelopes;
    std::vector<std::string> bodies;
};

// Where a transaction fails: at "MAIL", "RCPT", "DATA", "end", or
// "mid-data" for a close inside the data, with reply ("" for a close,
// "silence" for no answer until the client gives up).
struct Failure {
    std::string at;
    std::string reply;
};
// The transactions of a connection (from 0) that fail, and how.
using Plan = std::map<int, Failure>;

// An SMTP server that takes every transaction its plan does not fail.
ScriptedPeer::Step smtpServer(std::shared_ptr<Seen> seen, Plan plan = {}) {
    return [=](ScriptedPeer::Session& s) {
        if (!s.send("220 ready\r\n")) return true;
        int transaction = -1;
        std::string envelope;
        std::string line;
        const auto failsAt = [&](const std::string& point) {
            const auto found = plan.find(transaction);
            return found != plan.end() && found->second.at == point;
        };
        const auto answer = [&](const std::string& point, const char* normal) {
            if (!failsAt(point)) return s.send(normal);
            const std::string& reply = plan.at(transaction).reply;
            if (reply == "silence") {
                std::string rest;
                s.readToEnd(rest);
                return false;
            }
            return !reply.empty() && s.send(reply);
        };
        while (s.readLine(line)) {
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO" || verb == "HELO") {
                s.send("250-test\r\n250 8BITMIME\r\n");
            } else if (verb == "MAIL") {
                ++transaction;
                envelope = line;
                if (!answer("MAIL", "250 ok\r\n")) return true;
            } else if (verb == "RCPT") {
                envelope += line;
                if (!answer("RCPT", "250 ok\r\n")) return true;
            } else if (verb == "DATA") {
                if (!answer("DATA", "354 go\r\n")) return true;
                if (failsAt("DATA")) continue;
                std::string body;
                while (s.readLine(line) && line != ".\r\n") {
                    if (failsAt("mid-data")) return true;
                    body += line[0] == '.' ? line.substr(1) : line;
                }
                {
                    const std::lock_guard<std::mutex> guard(seen->lock);
                    seen->envelopes.push_back(envelope);
                    seen->bodies.push_back(body);
                }
                if (!answer("end", "250 queued as 1\r\n")) return true;
            } else if (verb == "QUIT") {
                s.send("221 bye\r\n");
                return true;
            } else {
                s.send("250 ok\r\n");
            }
        }
        return true;
    };
}

class QueuedSendTest : public ::testing::Test {
protected:
    QueuedSendTest() {
        run.env("VANDRA_WAIT_LIMIT", "150ms").deadline(20s);
        run.dir().write("body.txt", "the only copy\n.a line with a dot\n");
        run.dir().write("report.pdf", "%PDF-1.4 the attachment\n");
    }

    RunResult send(int port, const std::string& subject, bool remove = true) {
        std::vector<std::string> args = {"-host:127.0.0.1",
                                         "-port:" + std::to_string(port),
                                         "-from:Me <me@x.example>",
                                         "-to:a@x.example, B <b@x.example>",
                                         "-bcc:hidden@x.example",
                                         "-s:" + subject,
                                         "-file:body.txt",
                                         "-a:report.pdf",
                                         "-qp:0",
                                         "-queue:q"};
        if (remove) args.push_back("-rm");
        return run.run(args);
    }
    RunResult flush(int port) {
        return run.run({"-host:127.0.0.1", "-port:" + std::to_string(port), "-queue:q", "-flush"});
    }
    std::vector<std::string> entries(const char* folder = "q") {
        std::vector<std::string> names;
        const fs::path path = run.dir().path() / folder;
        if (!fs::exists(path)) return names;
        for (const auto& item : fs::directory_iterator(path)) {
            const std::string name = item.path().filename().string();
            if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool kept(const char* file) { return fs::exists(run.dir().path() / file); }
    // The message bytes of an entry: what follows its header block.
    std::string queuedMessage(const std::string& name, const char* folder = "q") {
        const std::string text = run.dir().read(std::string(folder) + "/" + name);
        return text.substr(text.find("\r\n\r\n") + 4);
    }

    VandraRun run;
};

TEST_F(QueuedSendTest, ARefusedConnectionQueuesTheWholeMessageAndFlushSendsItByteForByte) {
    const RunResult queued = send(closedLoopbackPort(), "down");
    EXPECT_EQ(queued.exitCode, 75) << queued.out << queued.err;
    EXPECT_THAT(queued.err, HasSubstr("connection refused"));
    ASSERT_EQ(entries().size(), 1u) << queued.out;
    const std::string name = entries()[0];
    EXPECT_THAT(queued.out, HasSubstr("Queued: q/" + name));
    // "-rm" removed the files only because the message holds them now.
    EXPECT_FALSE(kept("body.txt"));
    EXPECT_FALSE(kept("report.pdf"));
    const std::string message = queuedMessage(name);
    EXPECT_THAT(message, HasSubstr("Subject: down\r\n"));
    EXPECT_THAT(message, HasSubstr("\r\n.a line with a dot\r\n"));
    EXPECT_THAT(message, HasSubstr("report.pdf"));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("hidden@")));

    auto seen = std::make_shared<Seen>();
    ScriptedPeer peer;
    peer.stepTimeout(10s).custom(smtpServer(seen));
    peer.start();
    const RunResult flushed = flush(peer.port());
    EXPECT_EQ(flushed.exitCode, 0) << flushed.out << flushed.err;
    EXPECT_THAT(flushed.out, HasSubstr("Sent: " + name));
    EXPECT_TRUE(peer.join());
    ASSERT_EQ(seen->bodies.size(), 1u);
    EXPECT_EQ(seen->bodies[0], message);
    EXPECT_EQ(seen->envelopes[0],
              "MAIL FROM:<me@x.example>\r\nRCPT TO:<a@x.example>\r\nRCPT TO:<b@x.example>\r\n"
              "RCPT TO:<hidden@x.example>\r\n");
    EXPECT_TRUE(entries().empty());

    // Nothing is left for a second flush, which connects to no one.
    const RunResult again = flush(closedLoopbackPort());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("Nothing queued in q"));
}

TEST_F(QueuedSendTest, TemporaryFailuresQueueAndPermanentOnesFailAsWithoutAQueue) {
    const struct {
        const char* at;
        const char* reply;
        int exitCode;
    } rows[] = {
        {"MAIL", "421 closing down\r\n", 75},
        {"RCPT", "450 mailbox busy\r\n", 75},
        {"DATA", "451 later\r\n", 75},
        {"end", "452 no room\r\n", 75},
        {"end", "", 75},
        {"mid-data", "", 75},
        {"RCPT", "silence", 75},
        {"RCPT", "550 no such user\r\n", 1},
        {"end", "554 spam\r\n", 1},
        {"MAIL", "553 not yours\r\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.at) + " " + row.reply);
        run.dir().write("body.txt", "the only copy\n");
        run.dir().write("report.pdf", "%PDF-1.4\n");
        fs::remove_all(run.dir().path() / "q");
        auto seen = std::make_shared<Seen>();
        ScriptedPeer peer;
        peer.stepTimeout(10s).custom(smtpServer(seen, {{0, {row.at, row.reply}}}));
        peer.start();
        const RunResult r = send(peer.port(), "faults");
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Sent ")));
        if (row.exitCode == 75) {
            EXPECT_EQ(entries().size(), 1u);
            EXPECT_THAT(r.out, HasSubstr("Queued: q/"));
        } else {
            // Nothing stays behind, not even the entry's hidden file, and
            // "-rm" removed nothing.
            EXPECT_TRUE(!fs::exists(run.dir().path() / "q") ||
                        fs::is_empty(run.dir().path() / "q"));
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Queued")));
            EXPECT_TRUE(kept("body.txt"));
            EXPECT_TRUE(kept("report.pdf"));
        }
        EXPECT_TRUE(peer.join());
    }
}

TEST_F(QueuedSendTest, ATakenSendLeavesNothingInTheQueue) {
    auto seen = std::make_shared<Seen>();
    ScriptedPeer peer;
    peer.stepTimeout(10s).custom(smtpServer(seen));
    peer.start();
    const RunResult r = send(peer.port(), "up", false);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::MatchesRegex("Sent [0-9]+ bytes to 'a@x.example, B "
                                               "<b@x.example>' .{24}\n"));
    EXPECT_TRUE(peer.join());
    EXPECT_TRUE(fs::is_empty(run.dir().path() / "q"));
    ASSERT_EQ(seen->bodies.size(), 1u);
    EXPECT_THAT(seen->bodies[0], HasSubstr("Subject: up\r\n"));
    EXPECT_TRUE(kept("body.txt"));
}

TEST_F(QueuedSendTest, FlushGoesOldestFirstStopsAtATemporaryFailureAndSetsAsideRefusals) {
    for (const char* subject : {"first", "second", "third", "fourth"}) {
        run.dir().write("body.txt", std::string("text of ") + subject + "\n");
        run.dir().write("report.pdf", "%PDF-1.4\n");
        ASSERT_EQ(send(closedLoopbackPort(), subject).exitCode, 75);
    }
    std::vector<std::string> names = entries();
    ASSERT_EQ(names.size(), 4u);
    // A damaged entry between them is set aside unsent.
    const std::string damaged = names[1].substr(0, 19) + "9-00000000.msg";
    const std::string text = run.dir().read("q/" + names[1]);
    run.dir().write("q/" + damaged, text.substr(0, text.size() - 3));
    ASSERT_EQ(entries().size(), 5u);

    // The first is refused for good, the damaged one set aside, the second
    // taken, the third answered 451: it and the fourth stay queued.
    auto seen = std::make_shared<Seen>();
    ScriptedPeer peer;
    peer.stepTimeout(10s).custom(
        smtpServer(seen, {{0, {"end", "554 refused\r\n"}}, {2, {"RCPT", "451 later\r\n"}}}));
    peer.start();
    const std::string second = queuedMessage(names[1]);
    const RunResult r = flush(peer.port());
    EXPECT_EQ(r.exitCode, 75) << r.out << r.err;
    EXPECT_TRUE(peer.join());
    EXPECT_THAT(r.err, HasSubstr("Set aside: q/failed/" + names[0]));
    EXPECT_THAT(r.err, HasSubstr("Set aside: q/failed/" + damaged + " (a damaged entry"));
    EXPECT_THAT(r.out, HasSubstr("Sent: " + names[1]));
    EXPECT_THAT(r.err, HasSubstr("Kept 2 queued messages in q"));
    EXPECT_EQ(entries(), (std::vector<std::string>{names[2], names[3]}));
    EXPECT_EQ(entries("q/failed"), (std::vector<std::string>{names[0], damaged}));
    ASSERT_EQ(seen->bodies.size(), 2u);
    EXPECT_THAT(seen->bodies[0], HasSubstr("Subject: first\r\n"));
    EXPECT_THAT(seen->bodies[1], HasSubstr("Subject: second\r\n"));
    EXPECT_EQ(seen->bodies[1], second);

    // The next flush sends the rest in their order.
    auto later = std::make_shared<Seen>();
    ScriptedPeer next;
    next.stepTimeout(10s).custom(smtpServer(later));
    next.start();
    const std::string third = queuedMessage(names[2]);
    const RunResult rest = flush(next.port());
    EXPECT_EQ(rest.exitCode, 0) << rest.out << rest.err;
    EXPECT_TRUE(next.join());
    ASSERT_EQ(later->bodies.size(), 2u);
    EXPECT_EQ(later->bodies[0], third);
    EXPECT_THAT(later->bodies[1], HasSubstr("Subject: fourth\r\n"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(QueuedSendTest, AQueueThatCannotBeWrittenFailsTheSendBeforeAnythingIsRemoved) {
    // The queue's name is taken by a file: nothing can be kept there.
    run.dir().write("q", "not a folder");
    const RunResult r = send(closedLoopbackPort(), "nowhere");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Could not queue the message"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Queued")));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Sent ")));
    EXPECT_TRUE(kept("body.txt"));
    EXPECT_TRUE(kept("report.pdf"));
    EXPECT_EQ(run.dir().read("q"), "not a folder");
}

TEST_F(QueuedSendTest, ASecondFlushWhileOneRunsSendsNothing) {
    ASSERT_EQ(send(closedLoopbackPort(), "held").exitCode, 75);
    const int lock = ::open((run.dir().path() / "q/.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const RunResult r = flush(closedLoopbackPort());
    ::close(lock);
    EXPECT_EQ(r.exitCode, 75);
    EXPECT_THAT(r.err, HasSubstr("Another flush of the queue q is running"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Could not connect")));
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(QueuedSendTest, AFlushGivenANewMessageRefusesRatherThanDropIt) {
    const RunResult r = run.run({"-host:127.0.0.1", "-port:1", "-queue:q", "-flush",
                                 "-from:me@x.example", "-to:a@x.example", "-file:body.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("\"-flush\" sends only the queue"));
}

TEST_F(QueuedSendTest, TheQueueTakesOneMessageToAnSmtpServer) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-cnt:2"}, {"-mx"}, {"-imap"}}) {
        std::vector<std::string> args = {"-host:127.0.0.1", "-port:1", "-from:me@x.example",
                                         "-to:a@x.example", "-msg:hi", "-queue:q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run.run(args);
        EXPECT_EQ(r.exitCode, 1) << extra[0] << r.err;
        EXPECT_THAT(r.err, HasSubstr("\"-queue:\" takes one message")) << extra[0];
    }
}

}  // namespace
}  // namespace vandra::test
