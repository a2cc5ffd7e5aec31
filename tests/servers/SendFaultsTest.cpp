// The sending clients against servers that fail at every reply point: a line
// that is no reply, a temporary and a permanent refusal, a close, a reset and
// silence. Whatever happens, no failure may read as a sent message, and "-rm"
// must keep the user's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The ways a scripted server can break off at a reply point: the first three values answer with a
// line, the last three end the conversation. answerWithFault turns a value into bytes or a socket
// event, smtpServer and newsServer pick the moment for it, and runTable pairs every value in
// kFaults with every row, using a new server and a new client run for each pair.
enum class Fault { Garbage, Temporary, Permanent, Close, Reset, Silence };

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
    }
    return "";
}

// runTable reads this list, not the enumeration, so a new Fault is tested only once it is added
// here too.
constexpr Fault kFaults[] = {Fault::Garbage, Fault::Temporary, Fault::Permanent,
                             Fault::Close,   Fault::Reset,     Fault::Silence};

// Answers with the fault; false when the conversation is over.
bool answerWithFault(ScriptedPeer::Session& s, Fault fault) {
    switch (fault) {
        case Fault::Garbage:
            // There is no three-digit code at the start, so the line is a reply in neither SMTP
            // nor NNTP.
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
        // Reads on until the client closes, so the connection stays open without an answer and the
        // client's own wait limit has to end it.
        case Fault::Silence: {
            std::string rest;
            s.readToEnd(rest);
            return false;
        }
    }
    return false;
}

// The first word of a command; "AUTHINFOUSER" and "AUTHINFOPASS" for the
// two login commands of NNTP.
std::string verbOf(const std::string& line) {
    // Both logins start with the same word, so these tests must come before the general cut, which
    // would give "AUTHINFO" for either.
    if (line.rfind("AUTHINFO USER", 0) == 0) return "AUTHINFOUSER";
    if (line.rfind("AUTHINFO PASS", 0) == 0) return "AUTHINFOPASS";
    // Stops at a space, a colon or the line end: "MAIL FROM:<a>" gives "MAIL" and "QUIT\r\n" gives
    // "QUIT". With none of these, npos keeps the whole line.
    return line.substr(0, line.find_first_of(" :\r\n"));
}

// An SMTP server that fails at one reply point: "greeting", a command verb
// ("EHLO" stands for EHLO and HELO), "RCPT2" for the second recipient,
// "end" for the final dot.
ScriptedPeer::Step smtpServer(std::string at, Fault fault) {
    return [at, fault](ScriptedPeer::Session& s) {
        // The step ends here with true whatever the fault returns, as at its other exits; no
        // command is read after a failed greeting.
        if (at == "greeting") return answerWithFault(s, fault) || true;
        if (!s.send("220 ready\r\n")) return true;
        int recipients = 0;
        bool inLogin = false;
        std::string line;
        while (s.readLine(line)) {
            std::string verb = verbOf(line);
            // The line after the 334 is login data, not a command, so its first word must not be
            // looked at.
            if (inLogin) verb = "AUTH";
            if (verb == "HELO") verb = "EHLO";
            // The counter moves only on RCPT, because && stops early for other verbs. At "RCPT"
            // the first recipient meets the fault; at "RCPT2" the first gets its 250 and the
            // second meets it.
            if (verb == "RCPT" && ++recipients == 2) verb = "RCPT2";
            if (verb == at) {
                // After a reply line the loop goes on, so the client can still send QUIT; after a
                // close, a reset or silence the step is over.
                if (!answerWithFault(s, fault)) return true;
                inLogin = false;
                continue;
            }
            if (verb == "EHLO") {
                s.send("250-test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n");
            } else if (verb == "AUTH") {
                // One flag gives two replies: AUTH sets it and gets the 334, the next line clears
                // it and gets the 235.
                inLogin = !inLogin;
                s.send(inLogin ? "334 UGFzc3dvcmQ6\r\n" : "235 welcome\r\n");
            } else if (verb == "DATA") {
                s.send("354 go\r\n");
                // Lines are compared with their CR LF. A body line of one dot has to arrive
                // doubled, or it would end the data here.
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
        if (at == "greeting") return answerWithFault(s, fault) || true;
        if (!s.send("200 news ready\r\n")) return true;
        bool loggedIn = false;
        std::string line;
        while (s.readLine(line)) {
            const std::string verb = verbOf(line);
            if (verb == at) {
                if (!answerWithFault(s, fault)) return true;
                continue;
            }
            // Must stand before the other POST branch: a POST before the login gets the 480, one
            // after AUTHINFO PASS gets the 340. At "POST" the fault replaces the 480 already.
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

struct Row {
    // A reply point in the words of smtpServer or newsServer; a word the server does not match
    // would inject no fault.
    std::string at;
    std::string named;  // what the message must say about the step
};

void runTable(const std::vector<Row>& rows, bool news) {
    for (const Row& row : rows) {
        for (const Fault fault : kFaults) {
            SCOPED_TRACE(row.at + " / " + faultName(fault));
            ScriptedPeer peer;
            peer.stepTimeout(10s).custom(news ? newsServer(row.at, fault)
                                              : smtpServer(row.at, fault));
            peer.start();
            VandraRun run;
            // In the silent runs the client has to give up by its own limit before the 20 seconds
            // are over, or the timedOut check fails.
            run.env("VANDRA_WAIT_LIMIT", "1").deadline(20s);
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
            } else {
                // Two recipients, so that "RCPT2" has a second RCPT to fail at.
                args.push_back("-to:a@x.example,b@x.example");
                // RSET comes between two messages, so this row needs a second copy to reach it.
                if (row.at == "RSET") args.push_back("-cnt:2");
            }
            const RunResult r = run.run(args);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            // With two copies asked for, the first went out before the RSET.
            const std::regex sent("Sent \\d+ bytes");
            const auto sentLines = std::distance(
                std::sregex_iterator(r.out.begin(), r.out.end(), sent), std::sregex_iterator());
            EXPECT_EQ(sentLines, row.at == "RSET" ? 1 : 0) << r.out;
            EXPECT_THAT(r.err, HasSubstr(row.named)) << r.err;
            // Holds for the RSET row too, where one copy did go out: a job that failed halfway
            // must still keep both files.
            EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "body.txt"));
            EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "report.pdf"));
            EXPECT_TRUE(peer.join());
        }
    }
}

// Nine rows with six faults make 54 conversations. The EHLO row accepts any step name, since HELO
// counts as the same reply point on this server.
TEST(SendFaultsTest, SmtpFailsAtEveryReplyPoint) {
    runTable({{"greeting", "(at greeting)"},
              {"EHLO", "(at "},
              {"AUTH", "(at AUTH)"},
              {"MAIL", "(at MAIL FROM)"},
              {"RCPT", "(at RCPT TO)"},
              {"RCPT2", "(at RCPT TO)"},
              {"DATA", "(at DATA)"},
              {"end", "(at end of data)"},
              {"RSET", "(at RSET)"}},
             false);
}

TEST(SendFaultsTest, NntpFailsAtEveryReplyPoint) {
    runTable({{"greeting", "(at greeting)"},
              {"POST", "(at POST)"},
              {"AUTHINFOUSER", "(at AUTHINFO USER)"},
              {"AUTHINFOPASS", "(at AUTHINFO PASS)"},
              {"end", "(at end of data)"}},
             true);
}

}  // namespace
}  // namespace vandra::test
