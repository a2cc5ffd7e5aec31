// Mail with addresses beyond ASCII through a real Postfix, sent straight to
// the exchanger that a dnsmasq on loopback names for the A-label of
// bücher.test: with SMTPUTF8 the addresses and header text arrive in UTF-8 as
// given; from a Postfix without it, the domains arrive as A-labels and the
// names as encoded words, and a local part beyond ASCII is refused. What
// arrived is read back by Python's email package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// A second Postfix that does not offer SMTPUTF8, started on first use.
PostfixServer* asciiPostfix(std::string& problem) {
    static std::string error;
    static std::unique_ptr<PostfixServer> server = [] {
        DovecotServer* dovecot = MailServers::dovecot();
        if (dovecot == nullptr) {
            error = MailServers::problem();
            return std::unique_ptr<PostfixServer>();
        }
        return PostfixServer::start(*dovecot, error, {"smtputf8_enable = no"});
    }();
    problem = error;
    return server.get();
}

// The stored message that holds marker, once postfix has more than before.
std::string arrived(const PostfixServer& postfix, std::size_t before, const std::string& marker) {
    const auto files = postfix.catchAll().waitForMessages(before + 1);
    for (const auto& file : files) {
        const std::string text = Maildir::read(file);
        if (text.find(marker) != std::string::npos) return text;
    }
    return "";
}

std::string pythonView(const std::string& message) {
    VandraRun tool;
    tool.dir().write("message.eml", message);
    const RunResult r =
        tool.runProgram({"/usr/bin/python3", sourceDir() + "/tests/servers/address_check.py",
                         tool.dir().file("message.eml")});
    return r.out + r.err;
}

RunResult sendDirect(const PostfixServer& postfix, const DnsmasqServer& dns,
                     const std::vector<std::string>& message) {
    std::vector<std::string> args = {"-mx", "-host:" + dns.address(),
                                     "-port:" + std::to_string(postfix.smtpPort())};
    args.insert(args.end(), message.begin(), message.end());
    return VandraRun().run(args);
}

TEST(InternationalMailTest, Utf8AddressesArriveAsGivenWhereSmtpUtf8IsOffered) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    NEED_DNS(dns);
    const std::size_t before = postfix->catchAll().messages().size();
    const RunResult r = sendDirect(
        *postfix, *dns,
        {"-from:Jörg Müller <jörg@münchen.test>", "-to:\"Anna, Ä.\" <anna@bücher.test>",
         "-replyto:Büro <büro@münchen.test>", "-s:Grüße aus München", "-msg:Bis morgen"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string stored = arrived(*postfix, before, "Grüße aus München");
    ASSERT_FALSE(stored.empty()) << "see " << postfix->logFile();
    EXPECT_THAT(stored, HasSubstr("\nFrom: Jörg Müller <jörg@münchen.test>\n"));
    EXPECT_THAT(stored, HasSubstr("\nTo: \"Anna, Ä.\" <anna@bücher.test>\n"));
    EXPECT_EQ(pythonView(stored),
              "From: Jörg Müller | jörg@münchen.test\n"
              "To: Anna, Ä. | anna@bücher.test\n"
              "Reply-To: Büro | büro@münchen.test\n"
              "Subject: Grüße aus München\n");
    // The envelope as Postfix received it.
    EXPECT_THAT(stored, HasSubstr("Return-Path: <jörg@münchen.test>"));
    EXPECT_THAT(stored, HasSubstr("for <anna@bücher.test>"));
}

TEST(InternationalMailTest, DomainsGoAsALabelsWhereSmtpUtf8IsNotOffered) {
    std::string problem;
    PostfixServer* postfix = asciiPostfix(problem);
    ASSERT_NE(postfix, nullptr) << problem;
    NEED_DNS(dns);
    const std::size_t before = postfix->catchAll().messages().size();
    const RunResult r =
        sendDirect(*postfix, *dns,
                   {"-from:Jörg Müller <joerg@münchen.test>", "-to:\"Anna, Ä.\" <anna@bücher.test>",
                    "-s:Grüße als A-Label", "-msg:Bis morgen"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string stored =
        arrived(*postfix, before, "Return-Path: <joerg@xn--mnchen-3ya.test>");
    ASSERT_FALSE(stored.empty()) << "see " << postfix->logFile();
    EXPECT_THAT(stored, HasSubstr("for <anna@xn--bcher-kva.test>"));
    EXPECT_EQ(pythonView(stored),
              "From: Jörg Müller | joerg@xn--mnchen-3ya.test\n"
              "To: Anna, Ä. | anna@xn--bcher-kva.test\n"
              "Subject: Grüße als A-Label\n");
    // Nothing beyond ASCII in the header block.
    const std::string header = stored.substr(0, stored.find("\n\n"));
    EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char c) {
        return static_cast<unsigned char>(c) < 128;
    })) << header;
}

TEST(InternationalMailTest, ALocalPartBeyondAsciiIsRefusedWhereSmtpUtf8IsNotOffered) {
    std::string problem;
    PostfixServer* postfix = asciiPostfix(problem);
    ASSERT_NE(postfix, nullptr) << problem;
    const RunResult r = VandraRun().run(
        {"-host:" + postfix->host(), "-port:" + std::to_string(postfix->smtpPort()),
         "-from:me@example.test", "-to:jörg@bücher.test", "-s:refused", "-msg:never sent", "-q"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.out + r.err,
                HasSubstr("the address 'jörg@bücher.test' has a local part beyond ASCII, which "
                          "needs a server that offers SMTPUTF8"));

    // A domain without an A-label form is not looked up at all.
    const RunResult mx = VandraRun().run({"-mx", "-host:127.0.0.1", "-from:me@example.test",
                                          "-to:anna@☃.test", "-msg:never sent", "-q"});
    EXPECT_NE(mx.exitCode, 0);
    EXPECT_THAT(mx.out + mx.err, HasSubstr("Could not get MX: the domain '☃.test' has no A-label "
                                           "form (string contains a disallowed character)"));
}

}  // namespace
}  // namespace vandra::test
