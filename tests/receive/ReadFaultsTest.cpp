// The reading clients through the binary against a server that fails at one
// reply point: for every point of a POP3 and an IMAP session and every way a
// server can fail there, the run names the step, exits 1 and deletes nothing
// that was not fully handled. Each reply point is a test of its own, so
// that the table runs in parallel; silence waits for a time-out cut to
// 150 milliseconds.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "Pop3Script.h"
#include "support/Repeated.h"
#include "support/ScriptedPeer.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using namespace std::chrono_literals;

// The test wait limit: every wait of the client ends after this long.
constexpr const char* kWaitLimit = "150ms";

enum class Fault { garbage, error, close, reset, endless, silence };

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::garbage:
            return "garbage";
        case Fault::error:
            return "error";
        case Fault::close:
            return "close";
        case Fault::reset:
            return "reset";
        case Fault::endless:
            return "endless";
        case Fault::silence:
            return "silence";
    }
    return "";
}

const Fault kFaults[] = {Fault::garbage, Fault::close,   Fault::error,
                         Fault::reset,   Fault::endless, Fault::silence};

const std::string kMessages[] = {
    "From: dave@example.test\r\nSubject: one\r\n\r\nfirst body\r\n",
    "From: dave@example.test\r\nSubject: two\r\n\r\nsecond body\r\n",
};

// A line that never ends: more than any reader drops of one line.
const std::string kEndlessLine(2 * 1024 * 1024 + 10, 'x');

// What the faulty server sends at its point (close, reset and silence are
// the script's next steps).
std::string faultText(Fault fault, const std::string& error, const std::string& endless) {
    switch (fault) {
        case Fault::garbage:
            return "\x01\x7f garbage \xff\r\n";
        case Fault::error:
            return error;
        case Fault::endless:
            return endless;
        default:
            return "";
    }
}

// Serves one client as an ordinary server would until the command named
// step arrives (the greeting when step is "greeting"), answers that one with
// the fault, and, for faults that leave the session open, serves the rest.
// Returns at the fault for close, reset and silence.
// A reading run with "-rm" against the scripted server.
std::vector<std::string> removingRun(int port, bool imap) {
    std::vector<std::string> args{"-host:127.0.0.1", "-port:" + std::to_string(port),
                                  "-user:alice",     "-pass:secret",
                                  "-rm",             "-q"};
    if (imap) args.insert(args.begin(), "-imap");
    return args;
}

struct FaultyServer {
    bool imap;
    std::string step;
    Fault fault;

    bool leavesSessionOpen() const {
        return fault == Fault::garbage || fault == Fault::error || fault == Fault::endless;
    }

    bool run(ScriptedPeer::Session& s) const {
        bool faulted = false;
        if (step == "greeting") {
            faulted = true;
            // Take the connection first: closed or reset before the accept,
            // it would wait in the listen queue as at a silent server.
            if (!leavesSessionOpen()) return s.send("");
            if (!s.send(faultText(fault, imap ? "* BYE not now\r\n" : "-ERR not now\r\n",
                                  kEndlessLine))) {
                return true;
            }
        } else if (!s.send(imap ? "* OK ready\r\n" : "+OK ready\r\n")) {
            return false;
        }
        for (std::string line; s.readLine(line);) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const std::string tag = imap ? line.substr(0, line.find(' ')) : "";
            std::string command = imap ? line.substr(tag.size() + 1) : line;
            if (command.rfind("UID ", 0) == 0) command = command.substr(4);
            const std::string name = command.substr(0, command.find(' '));
            const bool sizeTable = command.rfind("FETCH 1:", 0) == 0;
            const std::string point = sizeTable ? "FETCH 1:" : name;
            if (!faulted && point == step) {
                faulted = true;
                if (!leavesSessionOpen()) return true;
                s.send(faultText(fault, imap ? tag + " NO refused\r\n" : "-ERR refused\r\n",
                                 endlessAnswer(point)));
                continue;
            }
            if (!s.send(imap ? imapAnswer(tag, command, sizeTable) : pop3Answer(command))) break;
        }
        return true;
    }

    // Endless where the answer has many lines; else one line without end.
    std::string endlessAnswer(const std::string& point) const {
        if (point == "LIST") return "+OK\r\n" + repeated("1 100\r\n", 20000);
        // Beyond what a message may bring past its listed size.
        if (point == "RETR") return "+OK\r\nSubject: x\r\n\r\n" + repeated("more\r\n", 11300000);
        if (point == "FETCH 1:") return repeated("* 1 FETCH (UID 11 RFC822.SIZE 60)\r\n", 20000);
        if (point == "FETCH") {
            return "* 1 FETCH (UID 11 BODY[] {10}\r\n0123456789" + repeated(" X {3}\r\nabc", 80000);
        }
        return kEndlessLine;
    }

    static std::string pop3Answer(const std::string& command) {
        if (command == "STAT") return "+OK 2 120\r\n";
        if (command == "LIST") return "+OK\r\n1 60\r\n2 60\r\n.\r\n";
        if (command.rfind("RETR ", 0) == 0 || command.rfind("TOP ", 0) == 0) {
            const int n = command[5] == '2' ? 1 : 0;
            return "+OK\r\n" + kMessages[n] + ".\r\n";
        }
        if (command == "QUIT") return "+OK bye\r\n";
        return "+OK\r\n";
    }

    static std::string imapAnswer(const std::string& tag, const std::string& command,
                                  bool sizeTable) {
        const std::string done = tag + " OK done\r\n";
        if (command == "CAPABILITY") return "* CAPABILITY IMAP4rev1\r\n" + done;
        if (command.rfind("SELECT", 0) == 0) return "* 2 EXISTS\r\n" + done;
        if (sizeTable) {
            return "* 1 FETCH (UID 11 RFC822.SIZE 60)\r\n* 2 FETCH (UID 12 RFC822.SIZE 60)\r\n" +
                   done;
        }
        if (command.rfind("FETCH ", 0) == 0) {
            // By number (1, 2) or by UID (11, 12).
            const std::string id = command.substr(6, command.find(' ', 6) - 6);
            const int n = id.back() == '2' ? 1 : 0;
            const std::string& text = kMessages[n];
            return "* " + std::to_string(n + 1) + " FETCH (UID " + std::to_string(11 + n) +
                   " FLAGS () BODY[] {" + std::to_string(text.size()) + "}\r\n" + text + ")\r\n" +
                   done;
        }
        if (command == "LOGOUT") return "* BYE bye\r\n" + done;
        return done;
    }
};

struct Row {
    bool imap;
    const char* step;            // the command (or greeting) whose answer fails
    const char* named;           // what the error output says at that step
    const char* then = nullptr;  // and the step itself, where the first says less
};

RunResult runRow(bool imap, const Row& row, Fault fault, std::string& received) {
    ScriptedPeer peer;
    peer.stepTimeout(10s);
    peer.custom([server = FaultyServer{imap, row.step, fault}](ScriptedPeer::Session& s) {
        return server.run(s);
    });
    if (fault == Fault::close) peer.close();
    if (fault == Fault::reset) peer.reset();
    // Silent until the client gives up: only its time-out ends the session.
    if (fault == Fault::silence) peer.readToEnd();
    peer.start();

    VandraRun run;
    run.env("VANDRA_WAIT_LIMIT", kWaitLimit).deadline(20s);
    std::vector<std::string> args = removingRun(peer.port(), imap);
    if (imap) args.push_back("-purge");
    RunResult result = run.run(args);
    peer.join();  // a failing client leaves the script unfinished
    // Every fault is played to a connected client.
    EXPECT_EQ(peer.accepted(), 1);
    received = peer.received();
    return result;
}

// Deletion commands for message n (1 or 2) in what the client sent.
bool deleted(const std::string& received, bool imap, int n) {
    if (!imap) return received.find("DELE " + std::to_string(n) + "\r\n") != std::string::npos;
    const std::string uid = std::to_string(10 + n);
    return received.find("STORE " + uid + " +FLAGS") != std::string::npos ||
           received.find("STORE " + std::to_string(n) + " +FLAGS") != std::string::npos;
}

void checkRow(const Row& row) {
    const bool imap = row.imap;
    for (const Fault fault : kFaults) {
        SCOPED_TRACE(std::string(row.step) + " / " + faultName(fault));
        std::string received;
        const RunResult r = runRow(imap, row, fault, received);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
        if (row.then != nullptr) {
            EXPECT_NE(r.err.find(row.then), std::string::npos) << r.err;
        }
        // The first message is the one being read at RETR or FETCH; the
        // second is never reached before a failure at any point before
        // the end of the session.
        const std::string step = row.step;
        const bool reachedFirstDeletion = step == "DELE" || step == "STORE" || step == "QUIT" ||
                                          step == "CLOSE" || step == "LOGOUT";
        if (!reachedFirstDeletion) {
            EXPECT_FALSE(deleted(received, imap, 1)) << received;
        }
        if (step == "DELE" || step == "STORE") {
            EXPECT_FALSE(deleted(received, imap, 2)) << received;
        }
    }
}

// What a failing row shows of its parameter.
void PrintTo(const Row& row, std::ostream* out) {
    *out << (row.imap ? "IMAP " : "POP3 ") << row.step;
}

class ReadFaultsTest : public ::testing::TestWithParam<Row> {};

TEST_P(ReadFaultsTest, FailuresAtTheReplyPoint) {
    checkRow(GetParam());
}

// The step as a test name: "FETCH 1:" is "FETCH1".
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char c : std::string(info.param.step)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Pop3, ReadFaultsTest,
    ::testing::Values(Row{false, "greeting", "Could not connect to: 127.0.0.1"},
                      Row{false, "USER", "Could not log in as 'alice'"},
                      Row{false, "PASS", "Could not log in as 'alice'"},
                      Row{false, "STAT", "Could not log in as 'alice'", "STAT was not"},
                      Row{false, "LIST", "Could not log in as 'alice'", "LIST was not"},
                      Row{false, "RETR", "Could not retrieve message (1/1)"},
                      Row{false, "DELE", "Could not delete message"},
                      Row{false, "QUIT", "Could not end the session: QUIT"}),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Imap, ReadFaultsTest,
    ::testing::Values(Row{true, "greeting", "Could not connect to: 127.0.0.1"},
                      Row{true, "CAPABILITY", "Could not connect to: 127.0.0.1"},
                      Row{true, "LOGIN", "Could not log in as 'alice'"},
                      Row{true, "SELECT", "Could not select folder 'INBOX'"},
                      // The UID and size table is read as part of selecting.
                      Row{true, "FETCH 1:", "Could not select folder 'INBOX'"},
                      Row{true, "FETCH", "Could not retrieve message (1/11)"},
                      Row{true, "STORE", "Could not delete message"},
                      Row{true, "CLOSE", "Could not end the session: CLOSE"},
                      Row{true, "LOGOUT", "Could not end the session: LOGOUT"}),
    rowName);

// A server that announces a message past 2^32 bytes and closes after its
// start: the sizes are taken as they are (no 32-bit count cuts them to a
// small message that would read as complete), the fetch fails, and "-rm"
// deletes nothing.
TEST(ReadFaultsBeyondThirtyTwoBits, MessagesThatEndEarlyAreKept) {
    const std::string start = "Subject: huge\r\n\r\n" + repeated("h", 4000) + "\r\n";
    struct Case {
        bool imap;
        const char* failed;
    };
    for (const Case c : {Case{false, "Could not retrieve message (1/1)"},
                         Case{true, "Could not retrieve message (1/11)"}}) {
        SCOPED_TRACE(c.imap ? "IMAP" : "POP3");
        ScriptedPeer peer;
        peer.stepTimeout(10s);
        if (c.imap) {
            peer.send("* OK ready\r\n")
                .expectLine("1 CAPABILITY")
                .send("* CAPABILITY IMAP4rev1\r\n1 OK done\r\n")
                .expectLine("2 LOGIN \"alice\" \"secret\"")
                .send("2 OK done\r\n")
                .readLine()
                .send("* 1 EXISTS\r\n3 OK done\r\n")
                .readLine()
                .send("* 1 FETCH (UID 11 RFC822.SIZE 4294967295)\r\n4 OK done\r\n")
                .readLine()
                .send("* 1 FETCH (UID 11 FLAGS () BODY[] {5368709120}\r\n" + start);
        } else {
            pop3Listed(peer, "+OK 1 5368709120\r\n", "+OK\r\n1 5368709120\r\n.\r\n")
                .expectLine("RETR 1")
                .send("+OK\r\n" + start);
        }
        peer.close();
        peer.start();

        VandraRun run;
        run.env("VANDRA_WAIT_LIMIT", kWaitLimit).deadline(20s);
        const RunResult r = run.run(removingRun(peer.port(), c.imap));
        peer.join();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.failed), std::string::npos) << r.err;
        EXPECT_FALSE(deleted(peer.received(), c.imap, 1)) << peer.received();
    }
}

}  // namespace
}  // namespace vandra::test
