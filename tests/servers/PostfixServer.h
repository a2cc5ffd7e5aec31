// PostfixServer: a real Postfix on 127.0.0.1 for the integration tests (SMTP,
// RFC 5321, with ESMTP extensions, STARTTLS and AUTH), delivering by LMTP into
// the given DovecotServer, which also checks SMTP AUTH passwords (SASL), so the
// same users and passwords work for sending and for reading.
//
// Four listeners, on free ports picked at start:
//   smtpPort        STARTTLS and AUTH offered, both optional; loopback
//                   clients may relay to any domain without AUTH
//   smtpAuthPort    AUTH (PLAIN, LOGIN, CRAM-MD5) offered without TLS and
//                   required: RCPT from an unauthenticated client gets 554
//   submissionPort  STARTTLS required; AUTH offered only after it, required
//   smtpsPort       implicit TLS (RFC 8314), AUTH required
// EHLO announces AUTH in both forms ("AUTH PLAIN LOGIN CRAM-MD5" and
// "AUTH=PLAIN LOGIN CRAM-MD5"; the mechanisms are the Dovecot's: OAUTHBEARER
// and XOAUTH2 on one started with DovecotServer::Options::oauthIntrospection).
// The certificate is the Dovecot's (one test CA).
//
// Where mail goes: alice@, bob@ and the addUser() users (user<N>@) of
// example.test land in their Dovecot INBOX (readable over POP3 and IMAP, or
// as files through DovecotServer::maildir); any other example.test address
// is refused at RCPT with "550 5.1.1 ... User unknown" (unknownRecipient());
// any other domain is accepted and lands in catchAll(). Deliveries are
// asynchronous: poll with Maildir::waitForMessages. The size limit is
// Postfix's default, 10240000 bytes.
//
// start() returns null and sets error (with the end of the mail log) when
// Postfix is missing, the test is not run as root or no greeting comes
// within 10 seconds; a port clash makes it retry with fresh ports. The
// destructor stops the master and its daemons (bounded) and removes the
// directory. The DovecotServer must outlive the PostfixServer.
//
// Extra main.cf lines (such as "smtputf8_enable = no") may be given for a
// test's own instance; they follow the harness's settings and override them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DovecotServer.h"
#include "Maildir.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

class PostfixServer {
public:
    static std::unique_ptr<PostfixServer> start(const DovecotServer& dovecot, std::string& error,
                                                const std::vector<std::string>& mainCfLines = {});
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    std::uint16_t smtpPort() const { return smtpPort_; }
    std::uint16_t smtpAuthPort() const { return smtpAuthPort_; }
    std::uint16_t submissionPort() const { return submissionPort_; }
    std::uint16_t smtpsPort() const { return smtpsPort_; }
    const std::string& hostName() const { return hostName_; }  // the greeting's name

    const DovecotServer& dovecot() const { return dovecot_; }
    static std::string unknownRecipient() { return "nobody@example.test"; }
    // Mail for domains other than example.test.
    Maildir catchAll() const { return Maildir(dir_.path() / "sink" / "catchall" / "Maildir"); }

    std::filesystem::path caFile() const { return dovecot_.caFile(); }
    std::filesystem::path logFile() const { return dir_.path() / "maillog"; }
    const std::filesystem::path& directory() const { return dir_.path(); }

    // From starting the master to the first SMTP greeting.
    std::chrono::milliseconds startTime() const { return startTime_; }
    bool stop();

private:
    explicit PostfixServer(const DovecotServer& dovecot) : dovecot_(dovecot) {}
    bool setUp(std::string& error);
    bool launch(std::string& error);

    const DovecotServer& dovecot_;
    std::vector<std::string> mainCfLines_;
    TempDir dir_;
    ServerProcess process_;
    std::string host_ = "127.0.0.1";
    std::string hostName_ = "mail.example.test";
    std::uint16_t smtpPort_ = 0, smtpAuthPort_ = 0, submissionPort_ = 0, smtpsPort_ = 0;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vandra::test
