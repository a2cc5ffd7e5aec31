// The sending clients against servers that fail at every reply point: a line
// that is no reply, a temporary and a permanent refusal, a close, a reset and
// silence. Whatever happens, no failure may read as a sent message, and "-rm"
// must keep the user's files. Each reply point is a test of its own, so
// that the table runs in parallel; silence waits for a time-out cut to
// 150 milliseconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The test wait limit: every wait of the client ends after this long.
constexpr const char* kWaitLimit = "150ms";

enum class Fault { Garbage, Temporary, Permanent, Close, Reset, Silence, Endless };

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::Garbage:
            return "garbage";
        case Fault::Temporary:
            return "4xx";
        case Fault::Permanent:
            return "5xx";
        case Fault::Close:
            return "close";
        case Fault::Reset:
            return "reset";
        case Fault::Silence:
            return "silence";
        case Fault::Endless:
            return "endless";
    }
    return "";
}

constexpr Fault kFaults[] = {Fault::Garbage, Fault::Temporary, Fault::Permanent, Fault::Close,
                             Fault::Reset,   Fault::Silence,   Fault::Endless};

// Answers with the fault; false when the conversation is over.
bool answerWithFault(ScriptedPeer::Session& s, Fault fault) {
    switch (fault) {
        case Fault::Garbage:
            return s.send("+OK this is no mail server\r\n");
        case Fault::Temporary:
            return s.send("451 try again later\r\n");
        case Fault::Permanent:
            return s.send("554 refused\r\n");
        case Fault::Close:
            return false;
        case Fault::Reset:
            s.reset();
            return false;
        case Fault::Silence:
        case Fault::Endless: {
            std::string rest;
            s.readToEnd(rest);
            return false;
        }
    }
    return false;
}

// Takes the client's connection before a fault at the greeting: a close or
// a reset before the accept would leave the client waiting in the listen
// queue, which is a silent server and not the fault.
bool acceptClient(ScriptedPeer::Session& s) {
    return s.send("");
}

// The first word of a command; "AUTHINFOUSER" and "AUTHINFOPASS" for the
// two login commands of NNTP.
std::string verbOf(const std::string& line) {
    if (line.rfind("AUTHINFO USER", 0) == 0) return "AUTHINFOUSER";
    if (line.rfind("AUTHINFO PASS", 0) == 0) return "AUTHINFOPASS";
    return line.substr(0, line.find_first_of(" :\r\n"));
}

// An SMTP server that fails at one reply point: "greeting", a command verb
// ("EHLO" stands for EHLO and HELO), "RCPT2" for the second recipient,
// "end" for the final dot.
ScriptedPeer::Step smtpServer(std::string at, Fault fault) {
    return [at, fault](ScriptedPeer::Session& s) {
        if (at == "greeting") return acceptClient(s) && (answerWithFault(s, fault) || true);
        if (!s.send("220 ready\r\n")) return true;
        int recipients = 0;
        bool inLogin = false;
        std::string line;
        while (s.readLine(line)) {
            std::string verb = verbOf(line);
            if (inLogin) verb = "AUTH";
            if (verb == "HELO") verb = "EHLO";
            if (verb == "RCPT" && ++recipients == 2) verb = "RCPT2";
            if (verb == at) {
                if (!answerWithFault(s, fault)) return true;
                inLogin = false;
                continue;
            }
            if (verb == "EHLO") {
                s.send("250-test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n");
            } else if (verb == "AUTH") {
                inLogin = !inLogin;
                s.send(inLogin ? "334 UGFzc3dvcmQ6\r\n" : "235 welcome\r\n");
            } else if (verb == "DATA") {
                s.send("354 go\r\n");
                while (s.readLine(line) && line != ".\r\n") {
                }
                if (at == "end") {
                    if (!answerWithFault(s, fault)) return true;
                } else {
                    s.send("250 queued\r\n");
                }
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

// An NNTP server that asks for a login at POST and fails at one reply point:
// "greeting", "POST", "AUTHINFOUSER", "AUTHINFOPASS" or "end".
ScriptedPeer::Step newsServer(std::string at, Fault fault) {
    return [at, fault](ScriptedPeer::Session& s) {
        if (at == "greeting") return acceptClient(s) && (answerWithFault(s, fault) || true);
        if (!s.send("200 news ready\r\n")) return true;
        bool loggedIn = false;
        std::string line;
        while (s.readLine(line)) {
            const std::string verb = verbOf(line);
            if (verb == at) {
                if (!answerWithFault(s, fault)) return true;
                continue;
            }
            if (verb == "POST" && !loggedIn) {
                s.send("480 login first\r\n");
            } else if (verb == "AUTHINFOUSER") {
                s.send("381 password\r\n");
            } else if (verb == "AUTHINFOPASS") {
                loggedIn = true;
                s.send("281 ok\r\n");
            } else if (verb == "POST") {
                s.send("340 send it\r\n");
                while (s.readLine(line) && line != ".\r\n") {
                }
                if (at == "end") {
                    if (!answerWithFault(s, fault)) return true;
                } else {
                    s.send("240 posted\r\n");
                }
            } else if (verb == "QUIT") {
                s.send("205 bye\r\n");
                return true;
            } else {
                s.send("500 what\r\n");
            }
        }
        return true;
    };
}

// An IMAP server for the appender that fails at one reply point:
// "greeting", "LOGIN", "APPEND" (the continuation), "stored" (the tagged
// answer after the message) or "LOGOUT".
ScriptedPeer::Step imapServer(std::string at, Fault fault) {
    return [at, fault](ScriptedPeer::Session& s) {
        const auto failWith = [&](const std::string& tag) {
            switch (fault) {
                case Fault::Garbage:
                    return s.send("220 this is no IMAP server\r\n");
                case Fault::Temporary:
                    return s.send(tag == "*" ? "* BYE busy\r\n" : tag + " NO refused\r\n");
                case Fault::Permanent:
                    return s.send(tag == "*" ? "* BYE go away\r\n" : tag + " BAD refused\r\n");
                case Fault::Endless:
                    // Untagged lines that never end in the answer.
                    for (int i = 0; i < 200000; ++i) {
                        if (!s.send("* OK still busy\r\n")) return false;
                    }
                    return false;
                default:
                    return answerWithFault(s, fault);
            }
        };
        if (at == "greeting") return acceptClient(s) && (failWith("*") || true);
        if (!s.send("* OK ready\r\n")) return true;
        std::string line;
        while (s.readLine(line)) {
            const std::string tag = line.substr(0, line.find(' '));
            const std::string verb =
                verbOf(tag.size() < line.size() ? line.substr(tag.size() + 1) : line);
            if (verb == at) {
                if (!failWith(tag)) return true;
                continue;
            }
            if (verb == "CAPABILITY") {
                s.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
            } else if (verb == "LOGIN") {
                s.send(tag + " OK logged in\r\n");
            } else if (verb == "APPEND") {
                const std::size_t open = line.rfind('{');
                const std::size_t size = std::stoul(line.substr(open + 1));
                s.send("+ go ahead\r\n");
                std::string literal;
                if (!s.readBytes(size + 2, literal)) return true;
                if (at == "stored") {
                    if (!failWith(tag)) return true;
                } else {
                    s.send(tag + " OK stored\r\n");
                }
            } else if (verb == "LOGOUT") {
                s.send("* BYE\r\n" + tag + " OK bye\r\n");
                return true;
            } else {
                s.send(tag + " BAD what\r\n");
            }
        }
        return true;
    };
}

enum class Client { Smtp, Nntp, Imap };

struct Row {
    Client client;
    std::string at;
    std::string named;  // what the message must say about the step
};

// Every fault at one reply point of one client.
void runRow(const Row& row) {
    const Client client = row.client;
    const bool news = client == Client::Nntp;
    for (const Fault fault : kFaults) {
        // Only the IMAP reader's answers can be flooded line by line
        // without a limit of its own; the others are covered already.
        if (fault == Fault::Endless && client != Client::Imap) continue;
        SCOPED_TRACE(row.at + " / " + faultName(fault));
        ScriptedPeer peer;
        peer.stepTimeout(10s).custom(client == Client::Imap ? imapServer(row.at, fault)
                                     : news                 ? newsServer(row.at, fault)
                                                            : smtpServer(row.at, fault));
        peer.start();
        VandraRun run;
        run.env("VANDRA_WAIT_LIMIT", kWaitLimit).deadline(20s);
        run.dir().write("body.txt", "the only copy\n");
        run.dir().write("report.pdf", "%PDF-1.4 the attachment\n");
        std::vector<std::string> args = {"-host:127.0.0.1",
                                         "-port:" + std::to_string(peer.port()),
                                         "-from:me@x.example",
                                         "-s:faults",
                                         "-file:body.txt",
                                         "-a:report.pdf",
                                         "-user:bob",
                                         "-pass:secret",
                                         "-rm"};
        if (news) {
            args.insert(args.begin(), "-news");
            args.push_back("-to:local.test");
        } else if (client == Client::Imap) {
            args.insert(args.begin(), "-imap");
            args.push_back("-to:a@x.example");
        } else {
            args.push_back("-to:a@x.example,b@x.example");
            if (row.at == "RSET") args.push_back("-cnt:2");
        }
        const RunResult r = run.run(args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // With two copies asked for, the first went out before the RSET.
        const std::regex sent("Sent \\d+ bytes");
        const auto sentLines = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), sent),
                                             std::sregex_iterator());
        EXPECT_EQ(sentLines, row.at == "RSET" ? 1 : 0) << r.out;
        EXPECT_THAT(r.err, HasSubstr(row.named)) << r.err;
        // A server that closed or reset the connection did not fall silent.
        if (fault == Fault::Close || fault == Fault::Reset) {
            EXPECT_THAT(r.err, ::testing::Not(HasSubstr("no reply from the server"))) << r.err;
        }
        EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "body.txt"));
        EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "report.pdf"));
        // A flood ends when the client hangs up, which the peer counts
        // as a failed send.
        const ::testing::AssertionResult joined = peer.join();
        if (fault != Fault::Endless) {
            EXPECT_TRUE(joined) << peer.received().substr(0, 300);
        }
    }
}

// What a failing row shows of its parameter.
void PrintTo(const Row& row, std::ostream* out) {
    const char* names[] = {"SMTP ", "NNTP ", "IMAP "};
    *out << names[static_cast<int>(row.client)] << row.at;
}

class SendFaultsTest : public ::testing::TestWithParam<Row> {};

TEST_P(SendFaultsTest, FailsAtTheReplyPoint) {
    runRow(GetParam());
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.at;
}

INSTANTIATE_TEST_SUITE_P(Smtp, SendFaultsTest,
                         ::testing::Values(Row{Client::Smtp, "greeting", "(at greeting)"},
                                           Row{Client::Smtp, "EHLO", "(at "},
                                           Row{Client::Smtp, "AUTH", "(at AUTH)"},
                                           Row{Client::Smtp, "MAIL", "(at MAIL FROM)"},
                                           Row{Client::Smtp, "RCPT", "(at RCPT TO)"},
                                           Row{Client::Smtp, "RCPT2", "(at RCPT TO)"},
                                           Row{Client::Smtp, "DATA", "(at DATA)"},
                                           Row{Client::Smtp, "end", "(at end of data)"},
                                           Row{Client::Smtp, "RSET", "(at RSET)"}),
                         rowName);

INSTANTIATE_TEST_SUITE_P(Nntp, SendFaultsTest,
                         ::testing::Values(Row{Client::Nntp, "greeting", "(at greeting)"},
                                           Row{Client::Nntp, "POST", "(at POST)"},
                                           Row{Client::Nntp, "AUTHINFOUSER", "(at AUTHINFO USER)"},
                                           Row{Client::Nntp, "AUTHINFOPASS", "(at AUTHINFO PASS)"},
                                           Row{Client::Nntp, "end", "(at end of data)"}),
                         rowName);

// Endless "* OK" lines are a greeting and then an answer to CAPABILITY that
// never ends.
INSTANTIATE_TEST_SUITE_P(ImapAppender, SendFaultsTest,
                         ::testing::Values(Row{Client::Imap, "greeting", "(at "},
                                           Row{Client::Imap, "LOGIN", "(at LOGIN)"},
                                           Row{Client::Imap, "APPEND", "(at APPEND)"},
                                           Row{Client::Imap, "stored",
                                               "(at APPEND (after the message))"}),
                         rowName);

}  // namespace
}  // namespace vandra::test
