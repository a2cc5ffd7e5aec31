// MailboxReader: the base of the mail readers (POP3, IMAP, a local file).
//
// A Connection that holds what one fetched message becomes once parsed (the
// ParsedMessage fields), the settings that steer the parser, and the reader
// operations that each protocol fills in. The base versions do nothing and
// return 0, except: open connects and sends the preamble (1, or the negative
// connect or send result); closeFolder returns 1; fetchHeader is fetchMessage
// with parseMode 1 for the one call; currentUid is the number of the last
// fetched message; flagsText is "\Seen"; closeSession clears the parsed
// message (message id and references stay) and closes.
//
// parseMessage reads one message through the line slot (readLine, peekByte,
// read) and fills the fields; see MessageParser for its rules and limits. It
// always returns 1.
//
// decodeHeaderWords decodes RFC 2047 encoded words ("=?charset?B?...?=" and
// the Q form) when decodeWords is set; the bytes stay in the word's charset,
// which is left in wordCharset. safeFileName makes a name from mail usable as
// a file name inside a directory: "\", "/" and ":" become "_", and a name of
// dots alone becomes underscores, so no name can point elsewhere.
//
// The protocol readers share the one Exchange of commands and replies and
// the set-up of TLS. open sets TLS from the start when useSsl is set (the
// certificate is checked by Connection); when that fails, replyLine says
// "TLS failed: " and why. readServerLine waits up to replyWaits one-second
// waits for a line and reads at most size bytes of it into the exchange's
// line() (the rest of a longer line is read and dropped): the kept length,
// or -1 after the waits, without a connection, when the server closed it or
// for a line that never ends (both close it), or the failing read's result.
// sendCommand sends one command with its trace (traced when verbose is set);
// a value with CR, LF or NUL is refused (nothing sent, -1, "Refused: ..." in
// replyLine). switchToTls follows the server's answer to STLS or STARTTLS
// with the handshake and returns its result; when the server refused (-1)
// or the handshake failed, the connection is closed, so that nothing goes
// on in the clear, and replyLine says why. trace writes a line in printable
// form when verbose is set.
//
// The time-out of every wait for data is 300 seconds, and a reply waits at
// most replyWaits one-second waits for its first byte; both start shortened
// when Connection::startingTimeout says so.
//
// Limits on answers that never end: beyond the lines a reader expects an
// answer to hold (one per message of a listing, for example), an answer may
// hold kMaxExtraLines more lines, and kMaxAnswerBytes bytes beyond
// kExpectedLineBytes for each expected line. A reader that reaches either
// calls answerExceeded, which writes "Stopped reading: the server's <what>
// exceeds <limit>" on standard error, closes the connection (what follows
// could not be told apart from the endless answer) and returns -1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "net/Command.h"
#include "net/Connection.h"
#include "net/Exchange.h"
#include "read/ParsedMessage.h"

namespace vandra {

class MailboxReader : public Connection, public ParsedMessage {
public:
    static constexpr int kTimeoutSeconds = 300;
    static constexpr int kWorkBufferSize = 8192;
    static constexpr int kReplyLineSize = 512;
    static constexpr int kReplyWaits = 299;
    static constexpr long long kMaxExtraLines = 10000;
    static constexpr long long kMaxAnswerBytes = 64LL * 1024 * 1024;
    static constexpr long long kExpectedLineBytes = 256;

    // Values of parseMode.
    static constexpr int kParseNormal = 0;
    // The body is not split into parts after the first boundary (also the
    // header-only flag of the protocol readers).
    static constexpr int kParseHeaderOnly = 1;
    // The header value fields of the previous parse are kept.
    static constexpr int kParseKeepFields = 3;

    MailboxReader();
    ~MailboxReader() override;

    int closeSession() override;

    virtual int open(const SharedString& host, const SharedString& service);
    virtual int login(const SharedString& user, const SharedString& password);
    virtual int messageCount();
    virtual int deleteMessage(int number);
    virtual int undeleteMessage(int number);
    virtual int closeFolder();
    virtual int fetchHeader(int number);
    virtual int fetchMessage(int number);
    virtual int sortMessages(const SharedString& criteria, const SharedString& search);
    // The size the server gave for the message in bytes (0 when unknown).
    virtual long long messageSize(int number);
    virtual int unseenCount();
    virtual int recentCount();
    virtual std::uint32_t uidValidity();
    virtual std::uint32_t uidNext();
    virtual std::uint32_t messageUid(int number);
    virtual std::uint32_t resultUid(int number);
    virtual std::uint32_t currentUid();
    virtual SharedString flagsText();
    virtual int listFolders(const SharedString& pattern);
    virtual int createFolder(const SharedString& name);
    virtual int selectFolder(const SharedString& name);
    virtual int renameFolder(const SharedString& oldName, const SharedString& newName);
    virtual int copyMessage(int number, const SharedString& folder, int deleteAfterwards);
    virtual int moveMessage(int number, const SharedString& folder);
    virtual int deleteFolder(const SharedString& name);
    // 1 and the next listed folder name, or 0 (and an empty name) at the end.
    virtual int nextFolderName(SharedString& name);
    virtual int readReply();

    // Parses one message of byteCount bytes (an estimate when exactSize is
    // off); startInBody 1 parses a body whose headers were fetched apart.
    virtual int parseMessage(long long byteCount, int startInBody);
    SharedString decodeHeaderWords(const SharedString& value);
    // The decoding of decodeHeaderWords whatever decodeWords says; with
    // joinAdjacent the white space between two encoded words is left out
    // (RFC 2047, section 6.2). The charset of the last word goes to charset.
    static std::string decodeWordsOf(std::string_view value, std::string& charset,
                                     bool joinAdjacent);
    static SharedString safeFileName(const SharedString& text);

    // Enclosing multipart boundaries while parsing.
    PointerQueue<SharedString> boundaryStack;
    // Command and line buffer of the protocol readers.
    std::vector<char> workBuffer = std::vector<char>(kWorkBufferSize);
    // Last reply line of the protocol readers.
    std::vector<char> replyLine = std::vector<char>(kReplyLineSize);

    // Messages in the mailbox or folder (what messageCount reports).
    int messageTotal = 0;
    // Total of the message sizes the server reported (the mailbox size).
    long long totalSize = 0;
    // The number of the last fetched message.
    int currentMessage = 0;

    int raw = 0;         // no MIME processing: every line goes into body
    int extract = 0;     // parts are collected in the part lists
    int preferHtml = 0;  // an alternative keeps its HTML version, not the plain one
    int verbose = 0;
    int parseMode = kParseNormal;
    int exactSize = 1;  // read exactly the byte count; 0: read up to the line "."
    int decodeWords = 0;
    int keepLineEnds = 0;
    int useSsl = 0;
    int useTls = 0;
    int purge = 0;  // the IMAP reader closes the folder (expunges) on closeSession
    int quotedPrintableAtStart = 0;
    int base64AtStart = 0;
    int finished = 0;
    long long bytesRead = 0;

    // One-second waits for the first byte of a reply (tests shorten them).
    int replyWaits = kReplyWaits;

    // The line sent right after connecting (the firewall text); both names
    // refer to the one field.
    SharedString preamble;
    SharedString& firewall = preamble;

protected:
    // Once data is there the line starts as an empty text, so that the end
    // of the stream leaves no earlier line in it; a wait that fails leaves it.
    int readServerLine(int size, std::string* tail = nullptr);
    int sendCommand(const Command& command);
    int switchToTls(int accepted, const SharedString& host);
    // text into replyLine (cut to fit), for the caller's report.
    void describe(std::string_view text);
    // "Refused: <reason>" into replyLine.
    void refuse(std::string_view reason);
    // After the command step failed: "<step> was not accepted: <the
    // server's line>", or "<step> was not answered" when replyLine is empty
    // (the caller empties it before sending).
    void describeFailedStep(std::string_view step);
    void trace(std::string_view text) const;
    // The limit on one answer: the most lines and bytes it may hold when
    // expectedLines lines are what it should hold.
    static long long answerLineLimit(long long expectedLines);
    static long long answerByteLimit(long long expectedLines);
    // Reports the endless answer (what names it, limit in words), closes: -1.
    int answerExceeded(std::string_view what, std::string_view limit);
    // Reports a message the server gives as size bytes, beyond limit, on
    // standard error ("Not read: ...") and into replyLine: -1.
    int sizeBeyondLimit(long long size, long long limit);

    // The one exchange of commands and replies with the server.
    Exchange exchange_{*this};
};

}  // namespace vandra
