// DKIM-signed mail through the real servers: Postfix stores what vandra
// sent, and the stored copy is verified by dkimpy and by OpenDKIM against the
// public keys that a dnsmasq on loopback publishes as TXT records. Plain,
// HTML, attachment, batch, list and direct ("-mx") sends alike; a stored
// copy changed by one byte fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers/MailServers.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// Sends signed mail through Postfix and puts the stored copies before two independent verifiers,
// once intact and twice damaged. NEED_SERVERS comes first in the tests that verify, as it provides
// both the mail server and the name server whose TXT records hold the public keys. signing adds
// the key options to a run, and the stored copy then goes through expectVerified, which restores
// the line ends and calls verify for each variant. The selectors rsa and ed must match the records
// that keyServer publishes. The last test needs no name server, since nothing may arrive there.
std::string fixture(const std::string& name) {
    return sourceDir() + "/tests/fixtures/dkim/" + name;
}

// A file that cannot be opened reads as an empty string, so a missing key file shows up later as a
// failed verification and not here.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The TXT record line for dnsmasq: strings of at most 255 bytes each.
std::string txtRecord(const std::string& name, const std::string& file) {
    // The line end that closes the file has to go, or it would land inside the last quoted string
    // and split the configuration line.
    std::string value = fileText(file);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    std::string line = "txt-record=" + name;
    // Verifiers join the strings of a TXT record without anything between them, so the cut may
    // fall anywhere in the key. A value of 410 bytes becomes strings of 200, 200 and 10.
    for (std::size_t at = 0; at < value.size(); at += 200)
        line += ",\"" + value.substr(at, 200) + "\"";
    return line;
}

// A name server of its own, with the harness's zones and the two keys.
DnsmasqServer* keyServer(std::string& problem, bool& unavailable) {
    // These are statics, so the server starts on the first call, is shared by the later tests and
    // stops when the process ends. A failed start is not tried again; its reason is kept here and
    // handed to each caller. Both variables must stand before the server, whose initializer uses
    // them.
    static std::string error;
    static bool none = false;
    static std::unique_ptr<DnsmasqServer> server =
        DnsmasqServer::start(error, none,
                             {txtRecord("rsa._domainkey.example.test", fixture("rsa.txt")),
                              txtRecord("ed._domainkey.example.test", fixture("ed25519.txt"))});
    problem = error;
    unavailable = none;
    return server.get();
}

// This is a macro because ASSERT_NE and GTEST_SKIP return from the function they stand in, which
// has to be the test itself. It declares its variables in the test's scope, so it can be used once
// per scope. The first argument must be spelled postfix, since the preprocessor also replaces that
// word in MailServers::postfix(). The last line has no semicolon; the caller supplies it.
#define NEED_SERVERS(postfix, dns)                              \
    PostfixServer* postfix = MailServers::postfix();            \
    ASSERT_NE(postfix, nullptr) << MailServers::problem();      \
    std::string dnsProblem;                                     \
    bool dnsUnavailable = false;                                \
    DnsmasqServer* dns = keyServer(dnsProblem, dnsUnavailable); \
    if (!dns && dnsUnavailable) GTEST_SKIP() << dnsProblem;     \
    ASSERT_NE(dns, nullptr) << dnsProblem

// The stored copy with CR LF line ends again, as it would travel on.
std::string onTheWire(const std::string& stored) {
    std::string out;
    for (const char c : stored) {
        // A line feed that already follows a carriage return is left alone, so "a\nb\r\n" becomes
        // "a\r\nb\r\n". DKIM hashes are taken over CR LF line ends, and a copy with bare line
        // feeds would not match its signature.
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

// Both verdicts start as false, so a pass has to be earned by a tool's result. The text holds the
// output of both tools for the failure messages.
struct Verdicts {
    bool dkimpy = false;
    bool opendkim = false;
    std::string text;
};

Verdicts verify(const DnsmasqServer& dns, const std::string& message) {
    VandraRun tool;
    const std::string path = tool.dir().write("message.eml", message);
    Verdicts v;
    const RunResult py =
        tool.runProgram({"/usr/bin/python3", sourceDir() + "/tests/compose/dkim_check.py", path,
                         "--dns", dns.address()});
    v.dkimpy = py.exitCode == 0;
    // OpenDKIM asks the system's resolver: in a mount namespace of its own
    // the resolver configuration names the test's server.
    const std::string resolv =
        tool.dir().write("resolv.conf", "nameserver " + dns.address() + "\n");
    // After -c and the script, sh takes the next words as $0 and $1, here the resolver file and
    // the message, which avoids quoting paths into the script. The && keeps OpenDKIM from running
    // against the system's own resolver when the mount fails; the exit code is then not 0 and the
    // verdict is false.
    const RunResult od = tool.runProgram(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount --bind \"$0\" /etc/resolv.conf && exec /usr/sbin/opendkim-testmsg < \"$1\"", resolv,
         path});
    // Silence is part of passing: output on either stream counts as a failure even with exit code
    // 0.
    v.opendkim = od.exitCode == 0 && od.out.empty() && od.err.empty();
    v.text = "dkimpy: " + py.out + py.err + "opendkim: " + od.out + od.err;
    return v;
}

// Both verifiers pass the stored copy, and fail it with one byte changed,
// in the body or in a signed header field.
void expectVerified(const DnsmasqServer& dns, const std::string& stored, const char* algorithm) {
    const std::string message = onTheWire(stored);
    EXPECT_THAT(message, HasSubstr(std::string("a=") + algorithm + ";"));
    // The intact copy goes first and gives the failures below their meaning. Without a pass here,
    // a verifier that cannot run at all would look like one that noticed the change.
    const Verdicts good = verify(dns, message);
    EXPECT_TRUE(good.dkimpy && good.opendkim) << good.text << "\n" << message;
    // "text" also occurs in header fields such as Content-Type: text/plain, so the search runs
    // from the end to reach the body. "\nSubject: " has 10 characters, so the second position is
    // the first letter of the subject.
    for (const std::size_t at : {message.rfind("text"), message.find("\nSubject: ") + 10}) {
        ASSERT_LT(at, message.size()) << message;
        std::string changed = message;
        // Flipping this bit changes the case of a letter, "text" to "Text" or "news" to "News".
        // Length and line structure stay the same, and DKIM's relaxed form, which folds white
        // space, does not fold the case of values or body text.
        changed[at] ^= 0x20;
        const Verdicts bad = verify(dns, changed);
        EXPECT_FALSE(bad.dkimpy) << bad.text;
        EXPECT_FALSE(bad.opendkim) << bad.text;
    }
}

// The keys are published under example.test, which is why the tests that set their own sender use
// an address in that domain.
std::vector<std::string> signing(const char* key, const char* selector) {
    return {"-dkim:" + fixture(key), std::string("-selector:") + selector};
}

TEST(DkimSendTest, SignedSendsVerifyWhereTheyArrive) {
    NEED_SERVERS(postfix, dns);
    const std::string port = "-port:" + std::to_string(postfix->smtpPort());
    const struct {
        const char* name;
        const char* key;
        const char* selector;
        std::vector<std::string> args;
    } cases[] = {
        {"plain", "rsa.pem", "rsa", {"-msg:some text", "-cc:bob@example.test"}},
        {"html", "ed25519.pem", "ed", {"-html", "-alt", "-msg:<p>some text</p>"}},
        {"attachment", "rsa.pem", "rsa", {"-msg:some text", "-a:file.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MailUser user = MailServers::dovecot()->addUser();
        VandraRun run;
        // The length is given because the literal begins with a NUL and would otherwise make an
        // empty string. The 12 bytes are the 11 written ones and the literal's closing NUL.
        run.dir().write("file.bin", std::string("\x00\x01\xfe\xff\r\n.text", 12));
        std::vector<std::string> args = {"-host:127.0.0.1",
                                         port,
                                         "-from:Carol <carol@example.test>",
                                         "-to:" + user.address,
                                         std::string("-s:") + c.name,
                                         "-msgid"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const std::string& a : signing(c.key, c.selector)) args.push_back(a);
        const RunResult r = run.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto files = postfix->dovecot().maildir(user.name).waitForMessages(1);
        ASSERT_EQ(files.size(), 1u) << "see " << postfix->logFile();
        // The algorithm follows from the first letter of the key's file name: rsa.pem gives
        // rsa-sha256, ed25519.pem the other.
        expectVerified(*dns, Maildir::read(files[0]),
                       c.key[0] == 'r' ? "rsa-sha256" : "ed25519-sha256");
    }
}

TEST(DkimSendTest, EveryMessageOfABatchIsSigned) {
    NEED_SERVERS(postfix, dns);
    const MailUser user = MailServers::dovecot()->addUser();
    VandraRun run;
    std::string batch;
    for (int n = 0; n < 3; ++n) {
        if (n > 0) batch += "Message:\n";
        // The line with the leading dot is sent with a second dot that the server removes. The
        // signature has to cover the text with one dot, or the stored copy would not verify.
        batch += "From: sender@example.test\nTo: " + user.address + "\nSubject: batch " +
                 std::to_string(n) + "\nContents:\nsome text " + std::to_string(n) +
                 "\n.a line with a dot\n";
    }
    run.dir().write("batch.txt", batch);
    std::vector<std::string> args = {"-host:127.0.0.1",
                                     "-port:" + std::to_string(postfix->smtpPort()), "-import",
                                     "-file:batch.txt", "-q"};
    for (const std::string& a : signing("ed25519.pem", "ed")) args.push_back(a);
    const RunResult r = run.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = postfix->dovecot().maildir(user.name).waitForMessages(3);
    ASSERT_EQ(files.size(), 3u) << "see " << postfix->logFile();
    for (const auto& file : files) expectVerified(*dns, Maildir::read(file), "ed25519-sha256");
}

TEST(DkimSendTest, ListCopiesAreSigned) {
    NEED_SERVERS(postfix, dns);
    DovecotServer& dovecot = *MailServers::dovecot();
    const MailUser list = dovecot.addUser();
    const MailUser member = dovecot.addUser();
    std::string error;
    // The post is put into the list's mailbox directly, so the signature checked later can only
    // come from the robot's run.
    ASSERT_FALSE(dovecot
                     .deliver(list.name,
                              "From: " + member.address + "\r\nTo: " + list.address +
                                  "\r\nSubject: news\r\n\r\nsome text for the list\r\n",
                              error)
                     .empty())
        << error;
    VandraRun robot;
    robot.dir().write("members.txt", member.address + "\n");
    // Ports, key and selector come from the configuration file here and not from options, so this
    // run also covers signing that is set up through -config.
    robot.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(postfix->smtpPort()) +
                                        "\nPOP3_PORT " + std::to_string(dovecot.pop3Port()) +
                                        "\nDKIM " + fixture("rsa.pem") + "\nSELECTOR rsa\n");
    const RunResult r = robot.run({"-config", "-host:127.0.0.1", "-user:" + list.name,
                                   "-pass:" + list.password, "-tolist:members.txt",
                                   "-listserv:" + list.address, "-owner:" + list.address, "-rm"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto files = dovecot.maildir(member.name).waitForMessages(1);
    ASSERT_EQ(files.size(), 1u) << r.out << "see " << postfix->logFile();
    const std::string copy = Maildir::read(files[0]);
    EXPECT_THAT(copy, HasSubstr("\nSubject: news\n"));
    expectVerified(*dns, copy, "rsa-sha256");
}

TEST(DkimSendTest, DirectDeliveryIsSigned) {
    NEED_SERVERS(postfix, dns);
    const std::size_t before = postfix->catchAll().messages().size();
    VandraRun run;
    // The test's own name server does two jobs: it names the exchanger for loop.test during the
    // run and later serves the public key to the verifiers.
    std::vector<std::string> args = {"-mx",
                                     "-host:" + dns->address(),
                                     "-port:" + std::to_string(postfix->smtpPort()),
                                     "-from:carol@example.test",
                                     "-to:dora@loop.test",
                                     "-s:direct",
                                     "-msg:some text",
                                     "-q"};
    for (const std::string& a : signing("rsa.pem", "rsa")) args.push_back(a);
    const RunResult r = run.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto files = postfix->catchAll().waitForMessages(before + 1);
    ASSERT_EQ(files.size(), before + 1) << "see " << postfix->logFile();
    std::string stored;
    // The catch-all mailbox can hold mail from other tests, so the message is picked by its full
    // subject line and not by its position.
    for (const auto& file : files) {
        const std::string text = Maildir::read(file);
        if (text.find("\nSubject: direct\n") != std::string::npos) stored = text;
    }
    ASSERT_FALSE(stored.empty());
    expectVerified(*dns, stored, "rsa-sha256");
}

// What cannot be signed is not sent: the run fails before it connects, or
// the server gets no end of data.
TEST(DkimSendTest, UnsignableMailIsNotSent) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser user = MailServers::dovecot()->addUser();
    const std::string port = "-port:" + std::to_string(postfix->smtpPort());
    // The first two cases are refused for the key or selector alone, "Could not sign". The third
    // has a usable key but the sender "me", which gives no domain to sign for, and its message is
    // worded differently.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-from:me@example.test", "-dkim:" + fixture("missing.pem"), "-selector:rsa"},
         "Could not sign: could not read the DKIM key"},
        {{"-from:me@example.test", "-dkim:" + fixture("rsa.pem")},
         "Could not sign: a DKIM key needs a selector"},
        {{"-from:me", "-dkim:" + fixture("rsa.pem"), "-selector:rsa"},
         "could not sign the message: the From address has no domain"},
    };
    for (const auto& c : cases) {
        VandraRun run;
        std::vector<std::string> args = {"-host:127.0.0.1", port, "-to:" + user.address, "-msg:x",
                                         "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run.run(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    // There is no event to wait for when nothing should arrive. The pause gives a message sent by
    // mistake time to reach the mailbox, which all three cases share and which is therefore
    // checked once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(postfix->dovecot().maildir(user.name).messages().empty());
}

}  // namespace
}  // namespace vandra::test
