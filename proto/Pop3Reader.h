// Pop3Reader: the mailbox reader for a POP3 server (RFC 1939).
//
// open connects (service "110" when none is given), sends the firewall text
// when one is set and reads the greeting, skipping the firewall's own lines
// (those that begin with neither "+" nor "-"). login sends USER, PASS (with
// sasl set: AUTH with the password as a bearer token, OAuthLogin) and
// STAT, then LIST to learn every message's size; an empty mailbox needs no
// LIST. fetchMessage sends RETR, or "TOP n 1" when the header-only flag
// (parseMode kParseHeaderOnly) is set, and hands the answer to the message
// parser through DotLineSource, which ends it at the line "." and undoes the
// dot-stuffing. deleteMessage sends DELE; the deletions take effect when
// closeSession sends QUIT and the server accepts it. readUniqueIds sends
// UIDL (RFC 1939 section 7) and keeps each message's unique id, which names
// the message across sessions while its number moves when another session
// deletes one before it; uniqueId and numberOfUniqueId look them up.
// closeSession fails (step "QUIT", the reason in replyLine, naming QUIT)
// when QUIT was refused, not answered, or could not be sent because the
// connection had ended after a DELE; after deletions its success is every
// DELE answered yes and the QUIT that makes them take effect accepted.
//
// With useSsl the connection is TLS from the start (implicit TLS, the POP3S
// port); with useTls the greeting is followed by STLS (RFC 2595) and the TLS
// handshake, and a server that refuses it fails open (-1) instead of going on
// in the clear. Both are the remote reader base's: the certificate is checked by
// Connection against the system's CA store and the host name; a refusal or
// TLS failure is described in replyLine.
//
// Results: open, login, fetchMessage, deleteMessage and closeSession give a
// Result (base/Result.h) whose status is the integer of base/Status.h: 1 for
// a "+" reply, -1 for "-", for a time-out or when not connected, 0 for a line
// that begins with neither, or the failing transport result; its step is the
// command ("greeting", "STLS", "USER", "PASS", "AUTH", "STAT", "LIST",
// "RETR", "TOP", "DELE", "QUIT"). login succeeds at the last reply's "+OK"
// (its status the last listing line's length after LIST); fetchMessage
// succeeds only for a message read to its closing "." within its limit, and
// fails for a number outside 1..count and for a message that did not arrive
// whole (incomplete: the connection ended or timed out before its "."). messageSize is 0 outside
// 1..count. readUniqueIds returns 1 for a listing read to its "." line
// (also for an empty mailbox, which needs no UIDL), -1 with the session
// still open when the server refuses UIDL ("-ERR": the mailbox has no ids,
// and its messages can only be named by number), and -1 with the connection
// closed when the answer failed midway (what follows could not be told from
// its rest). uniqueId is "" for a message without a usable id;
// numberOfUniqueId is 0 for an id that no message has.
//
// Limits: a reply line keeps at most 511 bytes; the rest of a longer line is
// read and dropped by the reader base's line reader (at most
// Connection::kLineSkipLimit bytes, beyond which the reply fails and the
// connection is closed), so the next reply is never taken from the middle of
// this one. A LIST answer holds at most the reader base's answer limits for
// one line per message, and so does a UIDL answer. A unique id is used only
// when it is what RFC 1939 allows (1 to kMaxUniqueIdLength characters from
// 0x21 to 0x7E) and names one message alone: a line with a number outside
// 1..count, a second line for the same number, a bad or cut id, and an id
// listed for two messages leave those messages without one. Listed sizes are
// 64-bit (a size beyond that range is kept at its end, never wrapped); a
// message listed beyond ParserLimits::kMaxMessageBytes is not asked for: the
// fetch fails (-1) with "Not read: ..." on standard error and in replyLine,
// and the session goes on. A message answer (RETR, TOP) goes to the parser no
// further than three times its listed size and a line (the parser keeps no
// more: the fetch fails), and its rest is read and dropped up to its "." line
// so that the session stays in step, but no more than the base's
// kMaxAnswerBytes; a server that goes on is stopped there with the base's
// message on standard error, the connection closed. A message during which a
// read failed or the wait ran out is not waited for a second time: the
// connection is closed and the fetch fails. Each reply waits at most
// replyWaits one-second waits for its first byte, each further read the
// connection's time-out (300 seconds). At most kMaxBannerLines firewall lines
// are skipped. A user name or password that holds CR, LF or NUL, or does not
// fit the command buffer, is refused before anything is sent (login -1, the
// reason in replyLine). The trace shows the PASS command with the password
// masked; server lines are traced in printable form.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "proto/OAuthLogin.h"
#include "proto/RemoteMailboxReader.h"

namespace vandra {

class Pop3Reader : public RemoteMailboxReader, private OAuthLogin::Peer {
public:
    static constexpr int kReplyLimit = 511;
    static constexpr int kMaxBannerLines = 100;

    Pop3Reader() = default;
    ~Pop3Reader() override;

    Result closeSession() override;
    Result open(const SharedString& host, const SharedString& service) override;
    Result login(const SharedString& user, const SharedString& password) override;
    int messageCount() override;
    Result deleteMessage(int number) override;
    Result fetchMessage(int number) override;
    long long messageSize(int number) override;
    int readReply() override;

    static constexpr std::size_t kMaxUniqueIdLength = 70;
    int readUniqueIds();
    std::string_view uniqueId(int number) const;
    int numberOfUniqueId(std::string_view id) const;

    // The OAuth mechanism of the login ("-sasl:"); none: USER and PASS.
    OAuthMechanism::Kind sasl = OAuthMechanism::Kind::none;

private:
    // Sends one command and reads its reply; the command's name is the step.
    int command(const Command& line);
    int greet(const SharedString& host, const SharedString& service);
    int logIn(const SharedString& user, const SharedString& password);
    int retrieve(int number);
    OAuthLogin::Answer exchange(const Command& line, bool first) override;
    int readListing();
    int listUniqueIds();
    // Reads the lines of a UIDL answer up to its "." line.
    int readUniqueIdListing();
    // Reads and drops the rest of a message up to its "." line: 1 when found.
    int skipToEndOfMessage();

    // Message number to size, from the LIST reply.
    std::map<int, long long> sizes_;
    // Message number to unique id, and back, from the UIDL answer.
    std::map<int, std::string> uniqueIds_;
    std::map<std::string, int, std::less<>> numbersById_;

    // The command whose answer is awaited or was read last ("greeting").
    std::string step_;
    // A DELE was sent in this session: the end of the session must be confirmed.
    bool deletionsMarked_ = false;
    // A DELE of this session was not answered yes.
    bool deletionRefused_ = false;
    // What the answer to the message being read may hold before its "." line.
    long long answerLimit_ = 0;
};

}  // namespace vandra
