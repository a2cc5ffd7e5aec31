// MailboxReader: the base of the mail readers (POP3, IMAP, a local file).
//
// It holds what one fetched message becomes once parsed (the ParsedMessage
// fields), the settings that steer the parser and the session, and the
// reader operations that each reader fills in. It owns no transport: the
// protocol readers of proto/ hold their connection, the file reader its
// file.
//
// The operations that can fail return a Result (base/Result.h): a success
// only at the point that made it safe (the server's +OK or tagged OK, a
// message read to its end, every deletion of a batch answered yes); a
// failure with its kind, the step ("RETR", "UID FETCH", "DELE"), the line
// the server gave (or the reader's own words for what the server did not
// say: a refused value, a TLS failure, a size beyond the limit) and the
// errno of a lost connection. replyLine, the line the program shows, is
// written from that Result as the operation returns (reported), so the
// two never disagree.
//
// The base versions do nothing: an operation a reader does not have is
// neutral (status 0), except: closeFolder succeeds with nothing to do;
// fetchHeader is fetchMessage with parseMode 1 for the one call;
// currentUid is the number of the last fetched message; flagsText is
// "\Seen"; close ends the transport (here: nothing to end, 1) and
// isConnected says whether one is open (here: never); closeSession clears the
// parsed message (message id and references stay), closes and succeeds.
//
// parseMessage reads one message from messageSource() (the reader's own
// input: a connection's bytes, a file; here an empty one) and fills the
// fields; see MessageParser for its rules and limits. It always returns 1.
//
// decodeHeaderWords decodes RFC 2047 encoded words ("=?charset?B?...?=" and
// the Q form) when decodeWords is set; the bytes stay in the word's charset,
// which is left in wordCharset. safeFileName makes a name from mail usable as
// a file name inside a directory: "\", "/" and ":" become "_", and a name of
// dots alone becomes underscores, so no name can point elsewhere.
//
// The client certificate and the security level are kept for the reader's
// transport, which takes them when it opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/PointerQueue.h"
#include "base/Result.h"
#include "base/SharedString.h"
#include "read/LineSource.h"
#include "read/ParsedMessage.h"

namespace vandra {

class MailboxReader : public ParsedMessage {
public:
    static constexpr int kWorkBufferSize = 8192;
    static constexpr int kReplyLineSize = 512;

    // Values of parseMode.
    static constexpr int kParseNormal = 0;
    // The body is not split into parts after the first boundary (also the
    // header-only flag of the protocol readers).
    static constexpr int kParseHeaderOnly = 1;
    // The header value fields of the previous parse are kept.
    static constexpr int kParseKeepFields = 3;

    MailboxReader();
    ~MailboxReader() override;

    virtual Result closeSession();
    virtual int close();
    virtual bool isConnected() const;
    void setClientCertificate(const SharedString& path) { clientCertificate = path; }
    void setSecurityLevel(int level) { securityLevel = level; }

    virtual Result open(const SharedString& host, const SharedString& service);
    virtual Result login(const SharedString& user, const SharedString& password);
    virtual int messageCount();
    virtual Result deleteMessage(int number);
    virtual Result undeleteMessage(int number);
    virtual Result closeFolder();
    virtual Result fetchHeader(int number);
    virtual Result fetchMessage(int number);
    virtual Result sortMessages(const SharedString& criteria, const SharedString& search);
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
    virtual Result listFolders(const SharedString& pattern);
    virtual Result createFolder(const SharedString& name);
    virtual Result selectFolder(const SharedString& name);
    virtual Result renameFolder(const SharedString& oldName, const SharedString& newName);
    virtual Result copyMessage(int number, const SharedString& folder, int deleteAfterwards);
    virtual Result moveMessage(int number, const SharedString& folder);
    virtual Result deleteFolder(const SharedString& name);
    // 1 and the next listed folder name, or 0 (and an empty name) at the end.
    virtual int nextFolderName(SharedString& name);
    virtual int readReply();

    // Parses one message of byteCount bytes (an estimate when exactSize is
    // off) from messageSource(); startInBody 1 parses a body whose headers
    // were fetched apart.
    virtual int parseMessage(long long byteCount, int startInBody);
    // Where the next parse takes its bytes; asked once at the start of each.
    virtual LineSource& messageSource();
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
    int exactSize = 1;  // read exactly the byte count; 0: read to the end of the source
    int decodeWords = 0;
    int keepLineEnds = 0;
    int useSsl = 0;
    int useTls = 0;
    int purge = 0;  // the IMAP reader closes the folder (expunges) on closeSession
    // A walk of header-only fetches may fetch the headers that follow in one
    // go (the IMAP reader), instead of one message a round trip.
    int fetchHeadersAhead = 0;
    int quotedPrintableAtStart = 0;
    int base64AtStart = 0;
    int finished = 0;
    long long bytesRead = 0;

    // The text sent right after connecting, for a firewall or proxy that
    // asks where to connect ("-firewall:"). firewall is the name the reader's
    // users know it by; it refers to this one field.
    SharedString preamble;
    SharedString& firewall = preamble;
    // For the transport's TLS: a client certificate file (empty: none) and
    // the security level (0: the library's default).
    SharedString clientCertificate;
    int securityLevel = 0;

protected:
    // The one place an operation's replyLine comes from: its Result's line
    // (cut to fit), then the Result itself.
    Result reported(Result result);
    // What an operation this reader does not have gives: neutral, step named.
    static Result notOffered(std::string step);
};

}  // namespace vandra
