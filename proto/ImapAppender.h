// ImapAppender: stores a composed message in an IMAP folder with APPEND
// (RFC 3501) instead of sending it.
//
// APPEND needs the message size before the message, so while a send is in
// progress the send slot collects everything the sender base writes: in
// memory up to ParserLimits::kMemoryPerPart bytes, beyond that in a private
// temporary file (ContentBuffer, in TMPDIR or /tmp), so that a message of any
// size takes no more memory; the whole message is kept (never cut; a message
// that cannot be kept, on a full disk, is refused before anything is sent),
// then goes out as one literal
// with the \Seen flag into the target folder ("INBOX" unless setFolder names
// another). The sender base runs without dot-stuffing and without the final
// "." line; its wire filter still gives every line of the literal CR LF. open reads the greeting
// and asks for CAPABILITY; login uses LOGIN (AUTHENTICATE with the password as a bearer token
// when sasl is set, or when the server offers OAUTHBEARER or XOAUTH2 and LOGINDISABLED:
// OAuthLogin, with SASL-IR when offered; 0 and nothing sent when the server lists its
// mechanisms without the one asked for) and follows a login referral (RFC 2221) to the host
// and port it names (to referralService, 143, when it names no port), read by
// the rules it shares with the reader (ImapSession). Commands are tagged with a counter: 1 for
// CAPABILITY, then one more for every command. The appender's own commands go straight to the
// socket. With useSsl the connection is TLS from the start; with useTls (and not useSsl) open asks
// for STARTTLS (RFC 3501) after CAPABILITY, then for CAPABILITY again, and fails when the server
// does not offer it or the handshake fails (the connection is closed: nothing goes out in the
// clear).
//
// Results are Results (base/Result.h; status() follows base/Status.h):
//   open        a success for a tagged OK to CAPABILITY, refused for anything
//               else, or the failure of the connect or the greeting
//   login       a success for a tagged OK, refused, or the referral login's;
//               unoffered (status() 0) when the OAuth mechanism asked for is
//               not offered
//   sendWith*   a success only for the tagged OK to APPEND after the literal
//               (step "APPEND (after the message)"), refused (also when the
//               server refuses before the literal, which is then not sent)
//   readReply   the greeting is a success; afterwards untagged "*" lines are
//               skipped and the tagged line decides: a success when its tag
//               is the last one sent and its status word is OK, else refused;
//               a time-out, a lost connection or end of stream gives the
//               exchange's failure (status() -1, or -errno)
//   quit        LOGOUT's answer; nothing to do before the server was spoken to
//   setFolder   1 when the name was taken, 0 when it was empty
// step names the command whose answer failed ("LOGIN", "APPEND", "APPEND (the
// message)" for the literal, "APPEND (after the message)" for its answer).
// Strings go out as quoted strings with '\' and '"' escaped. A user name,
// password or folder name with CR, LF or NUL is refused: nothing is sent,
// status says why and the result is unsafeValue (-1). The trace shows the LOGIN
// line with the password masked.
//
// Limits: a reply line is taken up to 1023 bytes (the rest of a longer line
// is read and dropped by the sender base, at most Connection::kLineSkipLimit
// bytes); a reply of more than kReplyLineLimit lines is refused; at most
// kReferralLimit referrals are followed for one login; a referral's user and
// host are cut at ImapSession::kReferralFieldLimit bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/EnvelopeSender.h"
#include "proto/ImapSession.h"
#include "proto/OAuthLogin.h"
#include "read/ContentBuffer.h"

namespace vandra {

class ImapAppender : public EnvelopeSender, private ImapSession::Client, private OAuthLogin::Peer {
public:
    static constexpr int kReplyLineLimit = 10000;
    static constexpr int kReferralLimit = 4;
    static constexpr std::size_t kLiteralPiece = 64 * 1024;

    ImapAppender();

    Result open(const SharedString& hosts, const SharedString& service) override;
    Result login(const SharedString& user, const SharedString& password) override;
    Result readReply() override;
    // The goodbye: LOGOUT, its answer waited for at most kGoodbyeSeconds;
    // nothing to do before the server was spoken to.
    Result quit() override;

    int setFolder(const SharedString& name);
    // The tag of the last command sent (0 before CAPABILITY).
    std::uint32_t lastTag() const { return session_.tag(); }

    SharedString folder{"INBOX"};
    SharedString user;
    SharedString password;
    // Where a login referral that names no port is followed to (a test peer
    // cannot take the standard port).
    SharedString referralService{"143"};
    // The OAuth mechanism asked for ("-sasl:"); none: as the server offers.
    OAuthMechanism::Kind sasl = OAuthMechanism::Kind::none;

protected:
    int sendContent(const char* data, int length) override;
    // Composes the message into the buffer, then APPENDs it.
    Result deliver(const Envelope& message) override;
    // Called while the message goes out as the literal: sent of size bytes so
    // far; ended once when the literal is over, sent or not.
    virtual void literalSent(std::int64_t sent, std::int64_t size, bool ended);

private:
    int runCommand(const Command& command) override;
    std::string_view lastLine() const override;
    int reopen(const SharedString& host, const SharedString& service) override;
    void report(std::string_view reason) override;
    void forgetCapabilities() override;
    Result oauthLogin(OAuthMechanism::Kind kind, const OAuthMechanism::Offer& offer);
    OAuthLogin::Answer exchange(const Command& line, bool first) override;
    int sendCommand(const Command& line);
    int readServerLine();
    // The class of the reply read now: 1 for the greeting or a tagged OK to
    // the last command, else -1, or the failure of the read.
    int replyCode();
    Result startSecureSession();
    void beginMessage();
    Result appendMessage();

    // The tags and the rules shared with the reader.
    ImapSession session_;
    // Until the greeting has come (open).
    bool awaitingGreeting_ = true;
    // The server's last "* CAPABILITY" line.
    std::string capabilities_;
    // The composed message while a send is in progress.
    bool collecting_ = false;
    ContentBuffer message_;
};

}  // namespace vandra
