// DovecotServer: a real Dovecot on 127.0.0.1 for the integration tests: POP3
// and IMAP (RFC 1939, RFC 3501) with STLS/STARTTLS, POP3S and IMAPS on their
// own ports, LMTP for deliveries from Postfix, and its SASL service (used by
// Postfix for SMTP AUTH).
//
// It runs from a fresh temporary directory (configuration, logs, sockets and
// the mailboxes; nothing under /etc is read) on free ports picked at start, as
// root, with the mail processes as the system user "mail". Users come from a
// passwd-file with plain passwords: alice/secret and bob/hunter2, and up to
// 1000 more handed out by addUser() (user<N>/pw-user<N>).
// Plaintext logins are allowed without TLS; the mechanisms are PLAIN, LOGIN,
// CRAM-MD5 and APOP (so the POP3 greeting carries an APOP time stamp); a failed
// login is answered within half a second, without the growing per-address
// penalty. The server certificate is certificates() (test CA: caFile()).
//
// Mail is kept in Maildir under mailRoot()/<user>/Maildir; maildir(user) is a
// user's INBOX, maildir(user, "Work") a folder of it ("Work/Sub" for a
// subfolder; folders appear in LIST). deliver() drops a message into a
// folder, creating it; it counts as new (and \Recent) mail at once. Messages
// are stored as sent (CRLF stays CRLF); the server's sizes (LIST, RFC822.SIZE)
// count line ends as CRLF.
//
// With Options::withoutSort the IMAP server's advertised capabilities after
// login leave SORT out (a server without server-side sorting), everything
// else as usual; with Options::withoutMove they leave MOVE out (a server
// that moves only by COPY, STORE and UID EXPUNGE).
//
// With Options::oauthIntrospection (an http URL on loopback) the server logs
// in with OAuth 2.0 bearer tokens only: the mechanisms are OAUTHBEARER and
// XOAUTH2 (IMAP then announces LOGINDISABLED; a Postfix on this Dovecot
// offers the same two for SMTP AUTH), and its oauth2 passdb posts each token
// to that URL (RFC 7662 introspection, "token=..."), taking an answer with
// "active": true whose "username" is the login's user. The passwd-file
// users have mailboxes as usual, but their passwords no longer log in; the
// server counts as ready once its greeting lists the two mechanisms.
//
// start() returns null and sets error (with the end of the server's log)
// when Dovecot is missing, the test is not run as root, or Dovecot does not
// accept a login within 10 seconds; a port taken by someone else between
// picking and binding makes it retry with fresh ports (three attempts). The
// destructor stops the server (SIGTERM to its processes, bounded) and removes
// the directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Maildir.h"
#include "ServerCertificates.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

struct MailUser {
    std::string name;
    std::string password;
    std::string address;  // name@example.test
};

class DovecotServer {
public:
    struct Options {
        bool withoutSort = false;
        bool withoutMove = false;
        std::string oauthIntrospection = {};
    };
    static std::unique_ptr<DovecotServer> start(std::string& error);
    static std::unique_ptr<DovecotServer> start(std::string& error, Options options);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    std::uint16_t pop3Port() const { return pop3Port_; }
    std::uint16_t pop3sPort() const { return pop3sPort_; }
    std::uint16_t imapPort() const { return imapPort_; }
    std::uint16_t imapsPort() const { return imapsPort_; }
    std::uint16_t lmtpPort() const { return lmtpPort_; }
    std::uint16_t authPort() const { return authPort_; }  // SASL for Postfix

    MailUser alice() const { return users_[0]; }
    MailUser bob() const { return users_[1]; }
    // A user no test has had yet (user1, user2, ...), with an empty mailbox,
    // so that a test need not share one; an empty name after the 1000th.
    MailUser addUser();

    std::filesystem::path mailRoot() const { return dir_.path() / "mail"; }
    Maildir maildir(const std::string& user, std::string_view folder = "INBOX") const;
    // The new message's file, or empty (and error).
    std::filesystem::path deliver(const std::string& user, std::string_view message,
                                  std::string& error, std::string_view folder = "INBOX") const;

    const ServerCertificates& certificates() const { return certificates_; }
    std::filesystem::path caFile() const { return certificates_.caFile(); }
    std::filesystem::path logFile() const { return dir_.path() / "dovecot.log"; }
    const std::filesystem::path& directory() const { return dir_.path(); }

    // Milliseconds from starting the process to the first successful login.
    std::chrono::milliseconds startTime() const { return startTime_; }
    bool stop();

private:
    DovecotServer() = default;
    bool setUp(std::string& error);
    bool launch(std::string& error);
    bool writeUsers(std::string& error) const;

    TempDir dir_;
    ServerCertificates certificates_;
    ServerProcess process_;
    std::string host_ = "127.0.0.1";
    std::uint16_t pop3Port_ = 0, pop3sPort_ = 0, imapPort_ = 0, imapsPort_ = 0, lmtpPort_ = 0,
                  authPort_ = 0;
    std::vector<MailUser> users_;
    Options options_;
    int spareUsersTaken_ = 0;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vandra::test
