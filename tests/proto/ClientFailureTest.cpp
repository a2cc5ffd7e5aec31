// Silent servers, servers that hang up inside a reply, and TLS that cannot
// start, over every protocol client: each must fail the step it is in (the
// one failure value, -1), within its wait, and never go on in the clear.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/ImapAppender.h"
#include "proto/ImapReader.h"
#include "proto/NntpSender.h"
#include "proto/Pop3Reader.h"
#include "proto/SmtpScript.h"
#include "proto/SmtpSender.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using namespace std::chrono_literals;

// What a client made of the server: the result of the step that met the
// failure, whether it kept the connection, what a later step (a login or a
// send) gave, and its own words for the failure.
struct Outcome {
    // Starts at 0, which is not the failure value, so a run that never sets it cannot pass the
    // check for -1.
    int result = 0;
    bool connected = false;
    // Empty when the run tried no later step, and the loop then skips it. Where set, it need only
    // be below 0, not exactly -1.
    std::optional<int> next;
    // Stays empty in runs that do not copy the words; it is compared only where the case gives a
    // text.
    std::string said;
};

// One row of the table. The rows are filled by position, so a new field in the middle shifts the
// values of every row.
struct Case {
    const char* name;
    // Called before the peer starts: it queues the steps and does not wait for the client.
    std::function<void(ScriptedPeer&)> script;
    // Builds its own client, so no setting or connection carries over from one row to the next.
    std::function<Outcome(const SharedString& port)> run;
    bool mustClose;                    // TLS that cannot start leaves no connection behind
    const char* said;                  // nullptr: the words are not checked
    const char* received;              // nullptr: not checked; EHLO names shown as NAME
    bool peerFinishes;                 // false: the client left before the script's end
    std::chrono::milliseconds within;  // 0: not timed
};

template <typename Reader>
Outcome readerOpen(Reader& reader, const SharedString& port, bool withLogin) {
    Outcome out;
    out.result = reader.open("127.0.0.1", port).status();
    out.connected = reader.isConnected();
    out.said = reader.replyLine.data();
    if (withLogin) out.next = reader.login("alice", "secret").status();
    reader.close();
    return out;
}

template <typename Sender>
Outcome senderOpen(Sender& sender, const SharedString& port, bool withSend) {
    Outcome out;
    out.result = sender.open("127.0.0.1", port).status();
    out.connected = sender.isConnected();
    out.said = sender.status;
    if (withSend) {
        static const char kBody[] = "Hello\r\n";
        out.next = sender
                       .sendWithStrings("me@example.org", "", "a@x.example", "Hi", kBody,
                                        sizeof kBody - 1, "", "", "", "")
                       .status();
    }
    sender.close();
    return out;
}

// The capabilities go out as given: a text without a "1 OK" line leaves the reply unfinished,
// which the hang-up cases rely on. Returns the peer so that more steps can be chained.
ScriptedPeer& imapGreeting(ScriptedPeer& peer, const char* capabilities) {
    return peer.send("* OK IMAP4rev1 ready\r\n").expectLine("1 CAPABILITY").send(capabilities);
}

// Lists no STARTTLS, yet the reader case below expects "2 STARTTLS": the reader asks whatever the
// list says, while the appender asks only when it is offered.
const char* const kImapCapabilities = "* CAPABILITY IMAP4rev1 SORT IDLE\r\n1 OK done\r\n";

// SMTP asked for TLS: the server below refuses STARTTLS; ehlo says whether
// it offers it at all (when not, the client must not even ask).
Case smtpTls(const char* name, std::string ehlo, const char* received) {
    // The script outlives this call and so holds its own copy of ehlo. The row expects join() to
    // report an unfinished script, since the client hangs up early.
    return {name,
            [ehlo](ScriptedPeer& p) {
                test::serve(p, ehlo, [](const std::string& line) {
                    return line == "STARTTLS" ? "454 not now\r\n" : "";
                });
            },
            [](const SharedString& port) {
                SmtpSender sender;
                sender.useTls = 1;
                return senderOpen(sender, port, true);
            },
            true,
            nullptr,
            received,
            false,
            0ms};
}

// The appender asked for TLS; refusal nullptr: STARTTLS must not be sent.
Case appenderTls(const char* name, const char* capabilities, const char* refusal,
                 const char* received) {
    return {name,
            [capabilities, refusal](ScriptedPeer& p) {
                imapGreeting(p, capabilities);
                if (refusal != nullptr) p.expectLine("2 STARTTLS").send(refusal);
                p.readToEnd();
            },
            [](const SharedString& port) {
                ImapAppender appender;
                appender.useTls = 1;
                Outcome out = senderOpen(appender, port, false);
                out.next = appender.login("alice", "secret").status();
                return out;
            },
            true,
            nullptr,
            received,
            true,
            0ms};
}

const Case kCases[] = {
    {"IMAP reader, silent after the greeting",
     [](ScriptedPeer& p) { p.send("* OK ready\r\n").expectLine("1 CAPABILITY").readToEnd(); },
     [](const SharedString& port) {
         // One wait of one second must end the open. The peer stays silent for 2000 ms and the
         // limit is 1900 ms, so a client that only notices the peer's hang-up is too late to pass.
         ImapReader reader;
         reader.replyWaits = 1;
         reader.setTimeout(1);
         return readerOpen(reader, port, false);
     },
     false, nullptr, nullptr, true, 1900ms},
    {"POP3 reader, silent after USER",
     [](ScriptedPeer& p) { p.send("+OK ready\r\n").expectLine("USER alice").readToEnd(); },
     [](const SharedString& port) {
         Pop3Reader reader;
         reader.replyWaits = 1;
         reader.setTimeout(1);
         Outcome out;
         out.result =
             reader.open("127.0.0.1", port) == 1 ? reader.login("alice", "secret").status() : 0;
         reader.close();
         return out;
     },
     false, nullptr, nullptr, true, 2500ms},
    {"NNTP sender, no greeting", [](ScriptedPeer& p) { p.readToEnd(); },
     [](const SharedString& port) {
         NntpSender sender;
         sender.setTimeout(1);
         return senderOpen(sender, port, false);
     },
     false, "no reply from the server within 1 seconds", "", true, 2500ms},
    {"IMAP appender, no greeting", [](ScriptedPeer& p) { p.readToEnd(); },
     [](const SharedString& port) {
         ImapAppender appender;
         appender.setTimeout(1);
         return senderOpen(appender, port, false);
     },
     false, "no reply from the server within 1 seconds", "", true, 2500ms},
    {"IMAP reader, STARTTLS refused",
     [](ScriptedPeer& p) {
         imapGreeting(p, kImapCapabilities).expectLine("2 STARTTLS").send("2 BAD Not now\r\n");
         p.readToEnd();
     },
     [](const SharedString& port) {
         ImapReader reader;
         reader.useTls = 1;
         return readerOpen(reader, port, true);
     },
     true, "the server does not start TLS: 2 BAD Not now", "1 CAPABILITY\r\n2 STARTTLS\r\n", true,
     0ms},
    {"POP3 reader, STLS refused",
     [](ScriptedPeer& p) {
         p.send("+OK ready\r\n").expectLine("STLS").send("-ERR STLS not offered\r\n").readToEnd();
     },
     [](const SharedString& port) {
         Pop3Reader reader;
         reader.useTls = 1;
         return readerOpen(reader, port, true);
     },
     true, "the server does not start TLS: -ERR STLS not offered", "STLS\r\n", true, 0ms},
    // The end of the stream inside a reply is the failure value everywhere,
    // never a neutral or a positive answer.
    {"SMTP sender, closed inside the EHLO reply",
     [](ScriptedPeer& p) { p.send("220 ready\r\n").readLine().send("250-first\r\n").close(); },
     [](const SharedString& port) {
         SmtpSender sender;
         return senderOpen(sender, port, false);
     },
     true, "connection closed by the server", nullptr, true, 0ms},
    {"NNTP sender, closed inside the greeting",
     [](ScriptedPeer& p) { p.send("200-news\r\n").close(); },
     [](const SharedString& port) {
         NntpSender sender;
         return senderOpen(sender, port, false);
     },
     true, "connection closed by the server", nullptr, true, 0ms},
    {"IMAP appender, closed before the tagged line",
     [](ScriptedPeer& p) { imapGreeting(p, "* CAPABILITY IMAP4rev1\r\n").close(); },
     [](const SharedString& port) {
         ImapAppender appender;
         return senderOpen(appender, port, false);
     },
     true, "connection closed by the server", nullptr, true, 0ms},
    {"IMAP reader, closed before the tagged line",
     [](ScriptedPeer& p) { imapGreeting(p, "* CAPABILITY IMAP4rev1\r\n").close(); },
     [](const SharedString& port) {
         ImapReader reader;
         return readerOpen(reader, port, false);
     },
     true, nullptr, nullptr, true, 0ms},
    {"POP3 reader, closed inside the LIST answer",
     [](ScriptedPeer& p) {
         p.send("+OK ready\r\n").expectLine("USER alice").send("+OK\r\n");
         p.expectLine("PASS secret").send("+OK\r\n").expectLine("STAT").send("+OK 2 9\r\n");
         p.expectLine("LIST").send("+OK\r\n1 4\r\n").close();
     },
     [](const SharedString& port) {
         Pop3Reader reader;
         Outcome out;
         out.result =
             reader.open("127.0.0.1", port) == 1 ? reader.login("alice", "secret").status() : 0;
         out.connected = reader.isConnected();
         reader.close();
         return out;
     },
     true, nullptr, nullptr, true, 0ms},
    smtpTls("SMTP sender, STARTTLS not offered", "250 test\r\n", "EHLO NAME\r\n"),
    smtpTls("SMTP sender, STARTTLS refused", "250-test\r\n250 STARTTLS\r\n",
            "EHLO NAME\r\nSTARTTLS\r\n"),
    appenderTls("IMAP appender, STARTTLS not offered",
                "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n1 OK done\r\n", nullptr, "1 CAPABILITY\r\n"),
    appenderTls("IMAP appender, STARTTLS refused",
                "* CAPABILITY IMAP4rev1 starttls\r\n1 OK done\r\n", "2 NO not now\r\n",
                "1 CAPABILITY\r\n2 STARTTLS\r\n"),
};

struct TimedOutcome {
    Outcome out;
    std::chrono::steady_clock::duration took;
};

// The cases are independent (a peer each) and four of them wait a whole
// second for a silent server, which stays silent until the client hangs up:
// they run side by side, so the test waits that second once.
TEST(ClientFailureTest, SilenceHangUpsAndTlsThatCannotStartFailTheStep) {
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::future<TimedOutcome>> runs;
    for (const Case& c : kCases) {
        peers.push_back(std::make_unique<ScriptedPeer>());
        ScriptedPeer& peer = *peers.back();
        peer.stepTimeout(10s);
        c.script(peer);
        peer.start();
        runs.push_back(std::async(std::launch::async, [&c, port = std::to_string(peer.port())] {
            const auto started = std::chrono::steady_clock::now();
            TimedOutcome run;
            run.out = c.run(port);
            run.took = std::chrono::steady_clock::now() - started;
            return run;
        }));
    }
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        ScriptedPeer& peer = *peers[i];
        const TimedOutcome run = runs[i].get();
        const Outcome& out = run.out;
        EXPECT_EQ(out.result, -1) << c.name;
        if (c.mustClose) {
            EXPECT_FALSE(out.connected) << c.name;
        }
        if (out.next) {
            EXPECT_LT(*out.next, 0) << c.name;
        }
        if (c.said != nullptr) {
            EXPECT_EQ(out.said, c.said) << c.name;
        }
        if (c.within > 0ms) {
            EXPECT_LT(run.took, c.within) << c.name;
        }
        EXPECT_EQ(static_cast<bool>(peer.join()), c.peerFinishes) << c.name;
        if (c.received != nullptr) {
            EXPECT_EQ(test::commands(peer.received()), c.received) << c.name;
        }
    }
}

}  // namespace
}  // namespace vandra
