// ImapSession: the rules of an IMAP session (RFC 3501) that the reader and the
// appender share, so that the two clients cannot read the same server line
// two ways.
//
// parseReferral reads a login referral (RFC 2221) from a reply line:
// "[REFERRAL IMAP://user;AUTH=*@host:port/]" anywhere in the line, the scheme
// in any case; user and host are %-decoded and cut at kReferralFieldLimit
// bytes; the port is kept only when it is 1 to 5 digits. False when the line
// holds no referral or the URL names no host. target is where to connect for
// a referral: its own port, or the given one when it names none.
//
// offers tells whether a "* CAPABILITY" line (or the text of a CAPABILITY
// response code) lists a capability; capability names compare without case.
//
// An ImapSession object keeps the tags of one client: command(text) is the
// next command, "<tag> <text>", its tag the last one sent plus one; use
// counts its tag as used when it is sent (a command the exchange refuses
// for an unsafe value uses none). resetTags starts again (open).
// addQuoted adds a value as a quoted string ("\" and the double quote
// escaped); a value with CR, LF or NUL makes the exchange refuse the whole
// command, with what in its reason. login is the LOGIN command, the
// password masked in its trace.
//
// login runs LOGIN for a client and follows login referrals: when the
// answer names another server, the client reconnects there (to the URL's
// port, else referralService) and logs in again, as the URL's user when it
// names one; after maxReferrals referrals the next one is refused (-1,
// "too many login referrals" given to the client). user ends as the name
// that was last sent. The result is the last LOGIN's tagged result, or the
// failure of a reconnection.
//
// startTls is the STARTTLS step of both clients (RFC 3501 section 6.2.1):
// STARTTLS, the exchange's TLS step on its answer (a refusal or a failed
// handshake closes the connection, the reason reported to the client), then
// CAPABILITY again, since what the server announced in the clear may have
// been changed on the way. The CAPABILITY result, or the failure.
//
// checkTagged is the one rule for the line that ends a command: it must
// begin with the tag exactly as sent (no leading zeros, no other digits
// after it) and one blank, then the status word: 1 when that word is OK
// (any case), -1 for anything else (NO, BAD, a second blank, no word). A
// line with another tag gives -1 and sets otherTag, so that the caller can
// report the sequence error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "net/Command.h"
#include "net/Exchange.h"

namespace vandra {

class ImapSession {
public:
    static constexpr std::size_t kReferralFieldLimit = 255;

    // Where a LOGIN referral points.
    struct Referral {
        SharedString user;  // empty when the URL names none
        SharedString host;
        SharedString service;  // empty when the URL names no port
        const SharedString& serviceOr(const SharedString& standard) const {
            return service.empty() ? standard : service;
        }
    };

    // What a client does for the session's steps: one command (sent, its
    // tagged result read), its last line, a new connection, a report of why
    // a step failed, and forgetting what the server announced in the clear.
    class Client {
    public:
        virtual int runCommand(const Command& command) = 0;
        virtual std::string_view lastLine() const = 0;
        virtual int reopen(const SharedString& host, const SharedString& service) = 0;
        virtual void report(std::string_view reason) = 0;
        virtual void forgetCapabilities() = 0;

    protected:
        ~Client() = default;
    };

    static bool parseReferral(std::string_view line, Referral& out);
    static int checkTagged(std::string_view line, std::uint32_t tag, bool* otherTag = nullptr);
    static void addQuoted(Command& command, std::string_view value, std::string_view what);
    static Command login(std::uint32_t tag, std::string_view user, std::string_view password);

    Command command(std::string_view text) const;
    Command loginCommand(std::string_view user, std::string_view password) const {
        return login(tag_ + 1, user, password);
    }
    int login(Client& client, SharedString& user, const SharedString& password,
              const SharedString& referralService, int maxReferrals);
    int startTls(Client& client, Exchange& exchange, const SharedString& host);
    // Counts the tag of command as used, unless the exchange will refuse it.
    void use(const Command& command);
    std::uint32_t tag() const { return tag_; }
    void resetTags(std::uint32_t last = 0) { tag_ = last; }
    static bool offers(std::string_view capabilities, std::string_view capability);

private:
    std::uint32_t tag_ = 0;
};

}  // namespace vandra
