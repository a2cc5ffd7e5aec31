// NntpSender: posts an article to a news server (RFC 3977 POST) with the
// AUTHINFO USER/PASS login of RFC 4643 done only when the server asks for it.
//
// The sender base writes the article in news mode: the To and Cc texts hold
// the newsgroups and become one "Newsgroups: " line. With noArchive set the
// article carries "X-no-archive: yes" before the X-Mailer line. login only
// stores the credentials. When the server answers POST with 480, the sender
// sends AUTHINFO USER (and AUTHINFO PASS after a 381), then POST once more;
// a second 480 is not answered again. With useSsl the connection is TLS
// from the start.
//
// Results are Results (base/Result.h), from the reply's first digit: a
// success for 0-3, refused for 4-9 and for a line without a digit (no NNTP
// reply at all); a time-out, a lost connection or end of stream gives the
// exchange's failure (status() -1, or -errno). Their step names the command
// whose reply failed (never with the password).
//   open        the greeting's result, or the failure of the connect
//   login       success, nothing to do yet (unsafeValue when a value holds
//               CR, LF or NUL; nothing is stored)
//   sendWith*   a negative answer to POST (or to the login it asked for),
//               before anything of the article is sent; otherwise the reply
//               to the article, a success only for a 2xx (step "end of data")
// The trace shows AUTHINFO PASS with the password masked.
//
// Replies are read by the sender base's exchange with the rule of numbered
// replies (a "NNN-" line continues the reply), at most kReplyLineLimit lines.
//
// Limits: a reply line is taken up to 1023 bytes (the rest of a longer line
// is read and dropped by the sender base, at most Connection::kLineSkipLimit
// bytes); the user name and the password are cut at the first white space
// and at kCredentialLimit bytes.
#pragma once

#include <string>
#include <string_view>

#include "proto/EnvelopeSender.h"

namespace vandra {

class NntpSender : public EnvelopeSender {
public:
    static constexpr int kCredentialLimit = 255;
    static constexpr int kReplyLineLimit = 1000;

    NntpSender();

    Result open(const SharedString& hosts, const SharedString& service) override;
    Result login(const SharedString& user, const SharedString& password) override;
    int writeMailerHeaders() override;
    Result readReply() override;

    // The word AUTHINFO sends: up to the first white space, at most
    // kCredentialLimit bytes.
    static std::string credentialWord(std::string_view value);

    SharedString user;
    SharedString password;
    // "-noarchive": ask news archives not to keep the article.
    int noArchive = 0;

protected:
    // POST, then the article; to (and cc) hold the newsgroups, and lists
    // are joined into comma-separated texts.
    Result deliver(const Envelope& message) override;

private:
    Result post();
    // The class of the reply read now, after the login it asked for.
    int replyCode();
    int authenticate();
    // One reply line (status emptied first), classified by its first digit.
    int readServerLine();
    int sendCommand(const Command& line);

    // The command whose reply is awaited (waiting_); sent again after a
    // login it asked for. No command of this class waits for the greeting
    // or the reply to the article.
    Command command_;
    bool waiting_ = false;
};

}  // namespace vandra
