// The send driver as a user drives it: options in, report lines and exit code
// out, with a scripted SMTP server on loopback where a server is needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "proto/SmtpScript.h"
#include "send/DriverRun.h"
#include "send/SendDriver.h"
#include "send/UrlEscape.h"

namespace vandra::test {
namespace {

// Matches one whole report line, ending in a ctime-style date whose day is padded with a space ("
// 5"). "to" must follow "bytes" directly, so the form with " (with 1 attachments)" in between does
// not match.
const std::string kSentLine =
    R"(Sent \d+ bytes to '[^']*' \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n)";

TEST(SendDriverTest, FailureLinesAndExitCodes) {
    // Kept as text because the port goes into the options and into the expected message, and the
    // two must agree. The refusal depends on nothing listening there.
    const std::string refused = std::to_string(test::unusedPort());
    const std::vector<std::string> base = {"-from:me@x.example", "-to:a@x.example", "-msg:hi"};
    // Copies the base options before adding to them, so one row's extras never reach the next row.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Each row is compared with the complete error text. The "-imap" row passes no port and
    // expects 143, so it needs that loopback port to be free on the test machine; -111 is Linux's
    // ECONNREFUSED.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-to:a@x.example", "-msg:hi"}, "Missing from address\n"},
        {{"-from:me", "-verify", "-to:a@x.example", "-msg:hi"}, "Invalid email address: 'me'\n"},
        {{"-from:me@x.example", "-msg:hi"}, "Missing to address\n"},
        {{"-from:me@x.example", "-to:a@x.example", "-file:absent.txt"},
         "Missing data file: absent.txt\n"},
        // A data file that exists but cannot be read is no empty body.
        {{"-from:me@x.example", "-to:a@x.example", "-file:."}, "Could not read data file: .\n"},
        {with({"-host:127.0.0.1", "-port:" + refused}),
         "Could not connect to server: 127.0.0.1:" + refused +
             ", error= -111 (connection refused)\n"},
        // In IMAP mode the message names the IMAP host and port.
        {with({"-host:127.0.0.1", "-imap"}),
         "Could not connect to server: 127.0.0.1:143, error= -111 (connection refused)\n"},
        // An address literal in MX mode is its own exchanger: no lookup, and
        // no other exchanger to fall back on.
        {{"-from:me@x.example", "-to:b@127.0.0.1", "-msg:hi", "-mx", "-port:" + refused},
         "Could not connect to server: 127.0.0.1:" + refused +
             ", error= -111 (connection refused)\n"},
        // Values bound for a command line are refused before anything is sent.
        {with({"-to:b@x.example>\r\nRCPT TO:<spy@x.example"}),
         "Could not send: a to address holds a line break or NUL character\n"},
        {with({"-user:bob", "-pass:se\ncret"}),
         "Could not log in: the user name or password holds a line break or NUL character\n"},
    };
    for (const auto& c : cases) {
        // A new run for each row. Relative names resolve in its directory, where nothing has been
        // written, so "absent.txt" is missing and "." is a directory.
        DriverRun run;
        const DriverResult r = run.run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // An empty output shows that no "Sent" line slipped out before the failure.
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST(SendDriverTest, FailedSendWritesErrorAndStatusEvenWhenQuiet) {
    for (const char* quiet : {"-v:0", "-q"}) {
        ScriptedPeer peer;
        // rfind(text, 0) == 0 is a "starts with" test. An empty answer leaves the line to the
        // usual reply of serve(), so only MAIL fails here. The ESC byte in the reply must come out
        // as "?", while the printable "[31m" after it stays.
        serve(peer, "250 test\r\n", [](const std::string& line) {
            return line.rfind("MAIL", 0) == 0 ? "553 sender \x1b[31mrejected\r\n" : "";
        });
        peer.start();
        DriverRun run;
        const DriverResult r =
            run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", quiet}));
        EXPECT_EQ(r.exitCode, 1);
        // The server's text is shown in printable form.
        EXPECT_EQ(r.err,
                  "Could not send:  error= -1\nStatus: 553 sender ?[31mrejected (at MAIL FROM)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(peer.join());
    }
}

TEST(SendDriverTest, CountSendsRepeatedlyOverOneConnection) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    const DriverResult r =
        run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-cnt:3"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // regex_match must cover the entire output, so a fourth line or any other text fails as well
    // as a missing one.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(kSentLine + kSentLine + kSentLine))) << r.out;
    // The peer works alongside the client until it is joined; what it accepted and received is
    // read only after that. ASSERT stops here because an incomplete conversation would make the
    // later comparisons meaningless.
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.accepted(), 1);
    // commands() shows the message content as "<message>" and the client's host name as NAME, so
    // the expected text depends on neither.
    const std::string transaction =
        "MAIL FROM:<me@x.example>\r\nRCPT TO:<a@x.example>\r\nDATA\r\n<message>\r\n";
    // RSET stands between transactions, not after the last one: a count of 3 gives three MAIL
    // commands, two RSETs and a single QUIT.
    EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\n" + transaction + "RSET\r\n" + transaction +
                                             "RSET\r\n" + transaction + "QUIT\r\n");

    // "-q" keeps the report quiet.
    ScriptedPeer again;
    serve(again);
    again.start();
    const DriverResult quiet =
        run.run(at(again, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-q"}));
    EXPECT_EQ(quiet.exitCode, 0);
    // Joining both streams checks in one step that a successful quiet run writes to neither.
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(again.join());
}

TEST(SendDriverTest, BodyFromOptionFileAndStandardInput) {
    // Standard input is normalized line by line: "typed line\n" gains a CR, "second\r\n" keeps its
    // one CR, and "last", which has no line end, receives CR LF.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string body;
        std::string err;
    } cases[] = {
        // "-msg:", a blank line, then the file as it is.
        {{"-msg:Hello", "-file:body.txt"}, "", "Hello\r\n\r\nfrom\r\nthe file\r\n", ""},
        {{"-file:body.txt"}, "", "from\r\nthe file\r\n", ""},
        // No body given: standard input line by line with CR LF (a pipe here,
        // so no prompt).
        {{}, "typed line\nsecond\r\nlast", "typed line\r\nsecond\r\nlast\r\n", ""},
        // "-header:" goes first, except for an HTML body.
        {{"-msg:text", "-header:TOP:"}, "", "TOP:text", ""},
        {{"-msg:<p>text</p>", "-header:TOP:", "-html"}, "", "<p>text</p>", ""},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        DriverRun run;
        // Written for every row, also for those that do not name it, so its mere presence must not
        // change the body.
        run.dir().write("body.txt", "from\r\nthe file\r\n");
        run.input(c.input);
        // "-qp:0" keeps the body out of quoted-printable, so the expected text can be searched for
        // as it stands.
        std::vector<std::string> args = {"-from:me@x.example", "-to:a@x.example", "-qp:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const DriverResult r = run.run(at(peer, args));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(peer.join());
        const auto messages = contents(peer.received());
        // Guards the access to messages[0] below; a run that sent nothing would otherwise read
        // past the end of the vector.
        ASSERT_EQ(messages.size(), 1u);
        const std::string& message = messages[0];
        // The blank lines on both sides anchor the body. Text slipped in directly before it fails
        // the search: "TOP:<p>text</p>" would not match the HTML row.
        EXPECT_NE(message.find("\r\n\r\n" + c.body + "\r\n\r\n"), std::string::npos) << message;
    }
}

TEST(SendDriverTest, EtrnNeedsNoMessageAndLogsInFirst) {
    {
        ScriptedPeer peer;
        // The EHLO reply must carry the keyword ETRN, since the client does not send the command
        // to a server that does not offer it.
        serve(peer, "250 ETRN\r\n");
        peer.start();
        DriverRun run;
        // No sender, recipient or body is given, yet the run must succeed: a queue run request
        // skips the checks that a message has to pass.
        const DriverResult r = run.run(at(peer, {"-etrn:example.net"}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\nETRN example.net\r\nQUIT\r\n");
    }
    ScriptedPeer peer;
    // The password arrives as a line of its own with no verb in front, so it is compared whole,
    // without a line end. Only the expected text earns the 235; a different one would not be
    // accepted as a login here.
    serve(peer, "250-test\r\n250-AUTH=LOGIN\r\n250 ETRN\r\n", [](const std::string& line) {
        if (line.rfind("AUTH", 0) == 0) return "334 go on\r\n";
        if (line == "cGFzcw==") return "235 ok\r\n";
        return "";
    });
    peer.start();
    DriverRun run;
    // (Without "-from:" a user name would choose the receive driver.)
    const DriverResult r =
        run.run(at(peer, {"-etrn:example.net", "-from:me@x.example", "-user:bob", "-pass:pass"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_TRUE(peer.join());
    // The user name travels on the AUTH line itself, so a single 334 is enough before the
    // password. ETRN must come after the login, and no MAIL may appear.
    EXPECT_EQ(commands(peer.received()),
              "EHLO NAME\r\nAUTH LOGIN Ym9i\r\ncGFzcw==\r\nETRN example.net\r\nQUIT\r\n");
}

TEST(SendDriverTest, ARefusedOrUnofferedEtrnFails) {
    // In the first row the reply is never used: without the keyword in the EHLO answer no ETRN
    // line arrives. The other two rows show that the server's refusal is carried into the message
    // whole, with the step added.
    const struct {
        const char* ehlo;
        const char* reply;
        const char* err;
        const char* commands;
    } cases[] = {
        {"250 test\r\n", "",
         "Could not request a queue run for example.net: the server does not offer ETRN\n",
         "EHLO NAME\r\nQUIT\r\n"},
        {"250 ETRN\r\n", "458 Unable to queue messages for node example.net\r\n",
         "Could not request a queue run for example.net: Status: 458 Unable to queue messages "
         "for node example.net (at ETRN)\n",
         "EHLO NAME\r\nETRN example.net\r\nQUIT\r\n"},
        {"250 ETRN\r\n", "459 Node example.net not allowed: no access\r\n",
         "Could not request a queue run for example.net: Status: 459 Node example.net not "
         "allowed: no access (at ETRN)\n",
         "EHLO NAME\r\nETRN example.net\r\nQUIT\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        const std::string reply = c.reply;
        // Both branches must have the same type, hence the std::string made from the row's reply
        // and the explicit empty one.
        serve(peer, c.ehlo, [reply](const std::string& line) {
            return line.rfind("ETRN", 0) == 0 ? reply : std::string();
        });
        peer.start();
        DriverRun run;
        const DriverResult r = run.run(at(peer, {"-etrn:example.net"}));
        EXPECT_EQ(r.exitCode, 1) << c.reply;
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(peer.join());
        // QUIT is expected after a refusal too: a failed request still closes the session in good
        // order.
        EXPECT_EQ(commands(peer.received()), c.commands);
    }
}

TEST(SendDriverTest, LoginWithoutAMechanismSaysSoAndSendsNothing) {
    ScriptedPeer peer;
    // The default EHLO reply of serve() lists no AUTH, which is what this case relies on.
    serve(peer);
    peer.start();
    DriverRun run;
    const DriverResult r = run.run(
        at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-user:bob", "-pass:pw"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "the server offers no login (no AUTH in its EHLO reply)\n");
    ASSERT_TRUE(peer.join());
    // No MAIL follows: when a login was asked for and cannot be made, the driver must not go on to
    // send without it.
    EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\nQUIT\r\n");
}

TEST(SendDriverTest, ProbeOfAnAddressLiteralStopsBeforeData) {
    for (const bool accepted : {true, false}) {
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", [accepted](const std::string& line) {
            return line.rfind("RCPT", 0) == 0 && !accepted ? "550 unknown\r\n" : "";
        });
        peer.start();
        DriverRun run;
        const DriverResult r =
            run.run({"-probe:user@127.0.0.1", "-port:" + std::to_string(peer.port())});
        ASSERT_TRUE(peer.join());
        // The probed address serves as sender and recipient alike. Both outcomes share this
        // conversation, since the answer to RCPT is all the probe needs and DATA is never sent.
        EXPECT_EQ(
            commands(peer.received()),
            "EHLO NAME\r\nMAIL FROM:<user@127.0.0.1>\r\nRCPT TO:<user@127.0.0.1>\r\nQUIT\r\n");
        if (accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // An accepted probe reports with the same "Sent" line as a real message, although no
            // message content went out.
            EXPECT_TRUE(std::regex_match(r.out, std::regex(kSentLine))) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "Could not send:  error= -1\nStatus: 550 unknown (at RCPT TO)\n");
        }
    }
}

TEST(SendDriverTest, VerboseReportNamesConnectionAndAddresses) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    const DriverResult r = run.run(at(peer, {"-from:me@x.example", "-to:a@x.example",
                                             "-cc:c@x.example", "-s:Greetings", "-msg:hi", "-v"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(peer.join());
    const std::string where = "127.0.0.1:" + std::to_string(peer.port());
    // "[\s\S]*" is used because "." does not match a line end in this regex dialect. There is no
    // such gap between the address lines and the "Sent" line, so they must follow each other
    // directly, with Bcc printed even when empty.
    const std::string expected = "[\\s\\S]*Connected to '" + where +
                                 "'\n[\\s\\S]*"
                                 "To: a@x.example\nCc: c@x.example\nBcc: \nFrom: me@x.example\n"
                                 "Subject: Greetings\n" +
                                 kSentLine + "[\\s\\S]*Disconnected\n";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
}

TEST(SendDriverTest, RetriesEachServerAndNeverEndlessly) {
    for (const int retries : {2, -3}) {
        // The first try is not a retry: 2 retries make 3 connections. A negative value counts as
        // none, so -3 makes 1 connection.
        const int attempts = retries > 0 ? 1 + retries : 1;
        ScriptedPeer peer;
        // One scripted connection per expected attempt: the busy greeting, one line taken from the
        // client, then the close.
        for (int i = 0; i < attempts; ++i) peer.send("421 busy\r\n").readLine().close();
        peer.start();
        DriverRun run;
        const DriverResult r = run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi",
                                                 "-retries:" + std::to_string(retries)}));
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(peer.accepted(), attempts);
        EXPECT_EQ(r.exitCode, 1);
        // The error is -1 and not -111 because the connection itself succeeded and the greeting
        // refused it. Several attempts still yield one message.
        EXPECT_EQ(r.err, "Could not connect to server: 127.0.0.1:" + std::to_string(peer.port()) +
                             ", error= -1\nStatus: 421 busy (at greeting)\n");
    }
}

TEST(SendDriverTest, FilesAreRemovedOnlyAfterASuccessfulSend) {
    for (const bool succeeds : {true, false}) {
        ScriptedPeer peer;
        // The refusal comes at MAIL, after the files were named on the command line but before any
        // message content is sent.
        serve(peer, "250 test\r\n", [succeeds](const std::string& line) {
            return line.rfind("MAIL", 0) == 0 && !succeeds ? "451 later\r\n" : "";
        });
        peer.start();
        DriverRun run;
        run.dir().write("body.txt", "text\n");
        run.dir().write("to.txt", "a@x.example\n");
        run.dir().write("cc.txt", "c@x.example\n");
        run.dir().write("att.bin", "binary");
        const DriverResult r =
            run.run(at(peer, {"-from:me@x.example", "-tolist:to.txt", "-cclist:cc.txt",
                              "-file:body.txt", "-a:att.bin", "-rm", "-rmlist"}));
        EXPECT_EQ(r.exitCode, succeeds ? 0 : 1) << r.err;
        for (const char* name : {"body.txt", "to.txt", "cc.txt", "att.bin"})
            EXPECT_EQ(std::filesystem::exists(run.dir().path() / name), !succeeds) << name;
        if (succeeds) {
            // The quote closes right after the address, so the line end in "to.txt" was dropped
            // and the Cc address is not part of this text.
            EXPECT_NE(r.out.find(" (with 1 attachments) to 'a@x.example'"), std::string::npos)
                << r.out;
        }
        EXPECT_TRUE(peer.join());
    }
}

TEST(SendDriverTest, AFailureEmptiesTheAttachmentListButKeepsTheFiles) {
    DriverRun run;
    const std::string file = run.dir().write("att.bin", "x");
    // The clients are created outside the call so that their attachment list can still be
    // inspected after runSend() has returned.
    Clients clients{SharedString()};
    // Without this check an attachment that was never added would let the count of 0 below pass
    // for the wrong reason.
    ASSERT_EQ(clients.smtpSender.addAttachment(file), 1);
    const DriverResult r = run.call([&] {
        // The sender is left empty on purpose: the run fails before a server is needed, with
        // removal switched on.
        Settings s;
        s.to = "a@x.example";
        s.remove = 1;
        return runSend(s, clients);
    });
    EXPECT_EQ(r.err, "Missing from address\n");
    // The next cycle's "-a:" would otherwise attach it a second time.
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A web request has no terminal: without a body it is refused instead of
// waiting for standard input.
TEST(SendDriverTest, WebRequestWithoutABodyIsRefused) {
    DriverRun run;
    // Sender and recipient are filled in so that the missing body is the first thing to be
    // refused, not an address.
    const DriverResult r = run.call([] {
        Settings s;
        s.cgi = 1;
        s.from = "me@x.example";
        s.to = "a@x.example";
        Clients clients{SharedString()};
        return runSend(s, clients);
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No message body (either file or post)\n");
}

TEST(SendDriverTest, UrlEscape) {
    // With "all" set even letters are escaped: "ab \xe9" becomes %61, %62, "+" for the space, then
    // %E9. Without it, letters, "/" and the byte \xe9 pass unchanged, while the space still
    // becomes "+".
    const struct {
        const char* value;
        bool all;
        const char* expected;
    } cases[] = {
        {"", true, ""},
        {"a b\"%&'+<>z/", false, "a+b%22%25%26%27%2B%3C%3Ez/"},
        {"ab \xe9", true, "%61%62+%E9"},
        {"caf\xe9", false, "caf\xe9"},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEscape(c.value, c.all).str(), c.expected) << c.value;
}

TEST(SendDriverTest, AddressLiteral) {
    // Four numeric parts are required: "10.0.1" has only three, and "1.2.3.example" has four but
    // the last is not a number.
    EXPECT_TRUE(isAddressLiteral("192.0.2.7"));
    EXPECT_FALSE(isAddressLiteral("x.example"));
    EXPECT_FALSE(isAddressLiteral("10.0.1"));
    EXPECT_FALSE(isAddressLiteral("1.2.3.example"));
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// Runs that must send nothing and remove nothing: refused before the server
// is asked anything.
TEST(SendDriverTest, CountsAndCombinationsThatCouldLoseFilesAreRefused) {
    // The third count is the letter O, not a zero. Every run carries "-rm", so a run that sent
    // nothing but counted as successful would delete the user's files.
    const struct {
        std::vector<std::string> more;
        std::string err;
    } cases[] = {
        {{"-cnt:0"}, "Could not send: the count (\"-cnt:\") must be a number of 1 or more\n"},
        {{"-cnt:-2"}, "Could not send: the count (\"-cnt:\") must be a number of 1 or more\n"},
        {{"-cnt:O"}, "Could not send: the count (\"-cnt:\") must be a number of 1 or more\n"},
        {{"-use_mime:0", "-a:att.bin"},
         "Could not send: attachments need MIME (\"-a:\" with \"-use_mime:0\")\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        // This peer only listens for a connection that must not come; the short step time-out
        // bounds its wait.
        peer.stepTimeout(std::chrono::milliseconds(300)).readToEnd();
        peer.start();
        DriverRun run;
        run.dir().write("body.txt", "text\n");
        run.dir().write("att.bin", "binary");
        std::vector<std::string> args = {
            "-from:me@x.example", "-to:a@x.example",
            "-file:body.txt",     "-rm",
            "-host:127.0.0.1",    "-port:" + std::to_string(peer.port())};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const DriverResult r = run.run(args);
        EXPECT_EQ(r.exitCode, 1) << c.more[0];
        EXPECT_EQ(r.err, c.err) << c.more[0];
        EXPECT_EQ(r.out, "") << c.more[0];
        // Zero connections proves that the options are refused before the server is contacted, not
        // after a greeting.
        EXPECT_EQ(peer.accepted(), 0) << c.more[0];
        for (const char* name : {"body.txt", "att.bin"})
            EXPECT_TRUE(std::filesystem::exists(run.dir().path() / name)) << name;
        // The peer goes with the case: stopping it ends its wait for a client
        // at once, where a join would sit out the wait of a client that never
        // comes.
    }
}

TEST(SendDriverTest, ADirectoryIsNoAttachmentAndSurvivesRm) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    std::filesystem::create_directory(run.dir().path() / "folder");
    const DriverResult r =
        run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-a:folder", "-rm"}));
    // A directory given as an attachment is a warning and not a failure: the message still goes
    // out, without an attachment count in its report line.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("WARNING: attachment 'folder does not exist!"));
    EXPECT_EQ(r.out.find("attachments"), std::string::npos) << r.out;
    // The send succeeded with "-rm" set, so only the rejection as an attachment keeps the
    // directory from removal.
    EXPECT_TRUE(std::filesystem::is_directory(run.dir().path() / "folder"));
    EXPECT_TRUE(peer.join());
}

TEST(SendDriverTest, HeaderTextWithADotLineCannotEndTheData) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    // The doubled backslashes pass a literal \r\n to the option, and the driver turns it into real
    // line ends. The header text then holds a line with a lone dot, which in SMTP ends the
    // message.
    const DriverResult r = run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:body",
                                             "-hdr:X-A: 1\\r\\n.\\r\\nX-B: 2\\r\\n"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(peer.join());
    const std::vector<std::string> sent = contents(peer.received());
    // Had the dot ended the data, "X-B: 2" and the body would have reached the server as commands.
    ASSERT_EQ(sent.size(), 1u) << peer.received();
    // The dot is doubled on the wire, as SMTP requires for a line that begins with one; contents()
    // shows the text before the receiver undoes that.
    EXPECT_THAT(sent[0], ::testing::HasSubstr("X-A: 1\r\n..\r\nX-B: 2\r\n"));
    EXPECT_THAT(sent[0], ::testing::HasSubstr("\r\nbody"));
}

TEST(SendDriverTest, TheAlternativeFileIsReadAsStandardInputIs) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    const std::string longLine(3000, 'w');
    // Mixes CR LF and LF line ends with one line of 3000 characters, far above the 998 that may go
    // out unencoded.
    run.dir().write("alt.txt", "one\r\ntwo\n" + longLine + "\n");
    const DriverResult r = run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-html",
                                             "-msg:<p>hi</p>", "-alt:alt.txt", "-qp:0"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(peer.join());
    const std::vector<std::string> sent = contents(peer.received());
    ASSERT_EQ(sent.size(), 1u);
    // A line over 998 bytes goes out quoted-printable, whatever "-qp:0" says.
    EXPECT_THAT(sent[0], ::testing::HasSubstr("quoted-printable\r\n\r\none\r\ntwo\r\n" +
                                              std::string(75, 'w') + "=\r\n"));
    // "one\r\n" must not become "one\r\r\n": a CR already in the file is not doubled when line
    // ends are converted.
    EXPECT_EQ(sent[0].find("\r\r"), std::string::npos);
}

TEST(SendDriverTest, ServerThatNeverGreetsGetsNoGoodbye) {
    ScriptedPeer peer;
    // The peer stays silent and reads until the client hangs up. Its 10 seconds outlast the
    // client's limit of 1, so the client is the one to give up.
    peer.stepTimeout(std::chrono::seconds(10)).readToEnd();
    peer.start();
    DriverRun run;
    ::setenv("VANDRA_WAIT_LIMIT", "1", 1);
    // The limit is set only around this run and removed before the checks, so it cannot leak into
    // other tests of the process.
    const DriverResult r = run.run(at(peer, {"-from:me@x.example", "-to:a@x.example", "-msg:hi"}));
    ::unsetenv("VANDRA_WAIT_LIMIT");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err,
                ::testing::HasSubstr("no reply from the server within 1 seconds (at greeting)"));
    EXPECT_TRUE(peer.join());
    // Not even a QUIT may be sent: the server never said it was ready for commands.
    EXPECT_EQ(peer.received(), "");
}

TEST(SendDriverTest, AServerThatClosesAfterDataIsNamedInTheReport) {
    ScriptedPeer closing;
    test::acceptUpToData(closing).closeUnread();
    closing.start();
    DriverRun run;
    // 32 << 20 is 33,554,432 bytes, meant to be more than the socket buffers take, so that the
    // client is still sending when the server closes.
    run.dir().write("big.bin", std::string(32 << 20, 'x'));
    const DriverResult r = run.run(
        at(closing, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-a:big.bin", "-rm"}));
    EXPECT_EQ(r.exitCode, 1);
    // Closed over unread data, the connection is reset: the send sees the
    // reset itself, or the broken pipe after it.
    EXPECT_THAT(r.err, ::testing::ContainsRegex("Status: (connection closed by the server|"
                                                "connection lost: Connection reset by peer) "
                                                "\\(at "));
    EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "big.bin"));
    EXPECT_TRUE(closing.join());
}

TEST(SendDriverTest, AResetWhileTheMessageGoesOutNamesTheLostConnection) {
    ScriptedPeer resetting;
    // The reset strikes after 1000 bytes of the message, with most of the 4 MiB attachment still
    // to be sent.
    test::acceptUpToData(resetting).readBytes(1000).reset();
    resetting.start();
    DriverRun run;
    run.dir().write("big.bin", std::string(4 << 20, 'x'));
    const DriverResult r = run.run(
        at(resetting, {"-from:me@x.example", "-to:a@x.example", "-msg:hi", "-a:big.bin", "-rm"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("Status: connection lost: "));
    // 354 was the last reply the server gave, the go-ahead for DATA. Reporting it as the status
    // would hide the lost connection behind a positive answer.
    EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("354")));
    EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "big.bin"));
    EXPECT_TRUE(resetting.join());
}

}  // namespace
}  // namespace vandra::test
