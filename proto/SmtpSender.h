// SmtpSender: delivers a composed message over SMTP (RFC 5321).
//
// open connects to the first reachable host of a list, reads the greeting and
// greets with EHLO, falling back to HELO. With useSsl the connection is TLS
// from the start (RFC 8314); with useTls the EHLO is followed by STARTTLS
// (RFC 3207) and, once TLS runs, by a second EHLO; a server that does not
// offer STARTTLS, or a failed handshake, ends the connection (nothing goes on
// in the clear). Every "250" line of any reply is checked for the service
// extensions it uses: ETRN (RFC 1985), DSN (RFC 3461), ONEX (one recipient per
// transaction from then on), 8BITMIME (RFC 6152), SIZE (RFC 1870), STARTTLS
// and AUTH (RFC 4954) in both the "AUTH=LOGIN ..." and the "AUTH PLAIN LOGIN
// ..." form. login uses LOGIN when offered,
// else PLAIN. A send runs one or more transactions (MAIL FROM, RCPT TO for up to recipientLimit
// recipients, DATA, then the content framed by the sender base); every transaction after the first
// on a connection begins with RSET. requestQueueRun asks for ETRN.
//
// Addresses beyond ASCII (SmtpAddressForm): to a server that offers
// SMTPUTF8 (RFC 6531) they go as they are, MAIL FROM says "SMTPUTF8" and the
// header text goes out in UTF-8 (RFC 6532); to any other server their
// domains go as A-labels, in the envelope and the headers, and a local part
// beyond ASCII is refused before anything is sent (refused, status() -1,
// step "MAIL FROM", status names the address).
//
// OAuth: with sasl set, or when the server offers OAUTHBEARER or XOAUTH2 but
// neither LOGIN nor PLAIN, login sends the password as a bearer token with
// that mechanism (OAuthLogin: accepted, or refused with status holding the
// server's decoded error); unoffered (status() 0) and nothing sent when the
// server lists its mechanisms without the one asked for.
//
// SIZE: a server that offers it is told the size of the message in MAIL FROM
// ("SIZE=n"), counted before anything is written: the body and (with MIME)
// the files to attach or relate as they are, which is what the message holds at least
// (headers, MIME lines and the encodings only add to it). A message that is
// larger than the limit the server announced ("250-SIZE 10240000"; 0 or none
// is no limit) is refused before MAIL FROM: nothing is sent, the result is
// refused (status() -1) and status gives both sizes.
//
// Results are Results (base/Result.h) and come from the last reply read: a
// success for a reply digit 0-3 (the server's yes, with its line), refused
// for 4-9 or a line without a digit (no SMTP reply at all), the exchange's
// failure for a time-out, a close (status() -1) or a lost connection
// (-errno). Their step names the command whose reply failed.
//   open           the HELO/EHLO reply, or the failure of the connect or greeting
//   login          accepted; unoffered (status() 0, nothing sent) when the
//                  server offers no mechanism this client knows; status() -1
//                  when the first step was refused
//   sendWith*      the last transaction's answer to its end of data, a success
//                  only for a 2xx (step "end of data"), or the failure that
//                  ended the send (with probe set: the last RCPT reply, no DATA)
//   requestQueueRun local (nothing sent) when ETRN was not offered, else its
//                  reply, a success only for a 2xx
// When a value that would go into a command (an address, a domain, the user
// name or password) holds CR, LF or NUL, the operation sends nothing, puts
// the reason into status and fails (unsafeValue). So does a reply of more
// than kReplyLineLimit lines (tooLong).
//
// Replies are read by the sender base's exchange with the rule of numbered
// replies; a time-out ends a reply, also inside a multi-line one.
//
// Limits: a reply line is taken up to 1023 bytes (the rest of a longer line is
// read and dropped, at most Connection::kLineSkipLimit bytes; beyond that the
// connection is closed and the reply fails); an extracted address is cut at
// 1023 bytes. Credentials never reach the trace
// (it shows them masked).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/EnvelopeSender.h"
#include "proto/OAuthLogin.h"
#include "proto/SmtpAddressForm.h"

namespace vandra {

class SmtpSender : public EnvelopeSender, private OAuthLogin::Peer {
public:
    static constexpr int kAddressLimit = 1023;
    static constexpr int kNoRecipientLimit = 2147483647;
    static constexpr int kReplyLineLimit = 1000;

    Result open(const SharedString& hosts, const SharedString& service) override;
    Result login(const SharedString& user, const SharedString& password) override;
    Result readReply() override;

    Result requestQueueRun(const SharedString& domain);
    // Unencoded 8-bit text goes only to a server that offered 8BITMIME; the
    // transaction then says BODY=8BITMIME (RFC 6152) whenever text may go
    // out unencoded ("-8", "-qp:0", text attachments with "-uue").
    bool takesEightBit() const override { return ehloAccepted && eightBitMimeAdvertised; }

    // The bare address of one mailbox text: what lies inside "<...>" (or after
    // "<" to the end), else the text before "(", else the whole text; leading
    // white space and trailing blanks removed; at most kAddressLimit bytes.
    static SharedString extractAddress(std::string_view mailbox);
    // The recipient items of a comma-separated text. A comma inside a
    // double-quoted part or a parenthesised comment does not end an item;
    // white space after a comma is skipped; empty items and items that begin
    // with "!" or a backslash are left out.
    static std::vector<SharedString> splitRecipients(const SharedString& list);
    // The value as xtext (RFC 3461): "+", "=" and bytes outside "!".."~" as "+XX".
    static std::string xtext(std::string_view value);
    // What the message of this send holds at least: the body bytes, the
    // body source and the sizes of the files to attach and relate.
    std::uint64_t leastSize(const Envelope& message) const;

    // "-ns": a refused recipient does not end the send.
    int ignoreRefused = 0;
    // Stop before the message data (the "-probe:" check of an address).
    int probe = 0;

    // What the server of this connection accepted and advertised; cleared by open.
    int ehloAccepted = 0;
    int eightBitMimeAdvertised = 0;
    int dsnAdvertised = 0;
    int etrnAdvertised = 0;
    int authAdvertised = 0;
    int authLoginAdvertised = 0;
    int authPlainAdvertised = 0;
    int startTlsAdvertised = 0;
    int sizeAdvertised = 0;
    int smtpUtf8Advertised = 0;
    // The most the server takes (its SIZE announcement), 0 for no limit.
    std::uint64_t sizeLimit = 0;
    // Set by open, cleared by the first transaction: later ones begin with RSET.
    int firstTransaction = 1;
    // The OAuth mechanism asked for ("-sasl:"); none: as the server offers.
    OAuthMechanism::Kind sasl = OAuthMechanism::Kind::none;
    // The mechanisms of the AUTH keyword; cleared by open.
    OAuthMechanism::Offer saslOffer;

protected:
    // Both send operations; errorsTo is the envelope sender (empty: From).
    Result deliver(const Envelope& message) override;

private:
    struct Recipient {
        SharedString address;
        bool blind;
    };

    // Sends one command line and reads the reply.
    Result command(const Command& line);
    // The exchange's refusal of a value.
    Result refuse();
    // The class of the reply read now: 1, -1, 0 for chatter while it is
    // accepted, or the failure of the read.
    int replyCode();
    void noteExtension(std::string_view line);
    Command rcptCommand(const SharedString& address, bool withDsn) const;
    Result mailFrom(const SharedString& envelope, std::uint64_t size);
    // The recipients as texts: transactions of up to recipientLimit, the
    // later ones after RSET. As lists: every recipient with the DSN
    // parameter, RSET after each message.
    Result deliverInTransactions(const Envelope& message, const SharedString& envelope,
                                 std::uint64_t size);
    Result deliverQueued(const Envelope& message, const SharedString& envelope, std::uint64_t size);
    void forgetExtensions();
    // The address as the form of this message takes it; false (why set,
    // nothing sent) when it cannot go to this server.
    bool formOf(const SharedString& address, SharedString& out, std::string& why);
    // writeContent with the header forms of the message's addresses.
    Result writeInForm(const Envelope& message);
    Result greet();
    Result startSecureSession();
    Result oauthLogin(OAuthMechanism::Kind kind, const SharedString& user,
                      const SharedString& token);
    OAuthLogin::Answer exchange(const Command& line, bool first) override;

    // While a firewall's chatter before the greeting is skipped, a line
    // without a reply code is neutral; otherwise it is a failure.
    bool acceptChatter_ = false;
    SmtpAddressForm addressForm_;
};

}  // namespace vandra
