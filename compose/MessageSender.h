// MessageSender: the base of the outgoing clients (SMTP, NNTP, IMAP append).
//
// Holds the composition settings of a run and the lists of files to attach,
// opens the server connection over a list of hosts, reads one reply line, and
// writes the message (RFC 5322 header block, MIME headers of RFC 2045/2046):
// recipient lines, the header block and a single-part body; multipart bodies
// are written by MimeBodyWriter on the same object. Protocol classes wrap
// open/sendWith*/readReply with their own commands and call these to write the
// content.
//
// Commands and replies go through the one Exchange of the protocol clients.
// readReplyLines reads one reply by the protocol's rule for its last line,
// waiting up to kReplyWaits one-second waits (no more than the time-out) for
// each line; the last line goes into status (every line is echoed in
// printable form at verbose 1 and above) and its length is returned; the
// rest of a line longer than 1023 bytes is read and dropped. Every failure
// gives -1 (or the negative result of the read: "connection lost: " and
// why), with the reason in status: "connection closed by the server" (the
// connection is closed here too), "no reply from the server within N
// seconds", kNotConnected, or the start of a line that never ends (closed);
// so no failure can look like a reply, and no message like delivered.
// readReplyLine is readReplyLines for a reply of one line. sendCommand sends
// one command line with its trace (a value with CR, LF or NUL is refused:
// nothing is sent, status says why, -1).
//
// From the start of a message's text to its end line everything sent goes
// through one WireFilter (CR LF line ends; on dot-terminated transports
// transparency dots), headers, "-hdr:" text and every body path alike; a
// send that fails meanwhile ends the message with that error: the body
// writers stop at their next block (an attachment is read no further) and
// status names the cause: "connection closed by the server" for a server
// that closed its side, "the server took no data within N seconds", or
// "connection lost: ..." and why. step names the exchange under way ("greeting",
// the protocol's command, "end of data", "QUIT"). closeSession says goodbye
// only to a server that has sent at least one line on this connection, and
// waits for its answer at most kGoodbyeSeconds.
//
// With useSsl, open makes every connection TLS from the start (Connection
// checks the certificate); when that fails, status says "TLS failed: " and
// why.
//
// Results follow base/Status.h. open: readReply's result after a connection,
// else the last connect result. readReply: 1 for a reply digit 0-3, -1 for 4-9,
// for a line without a digit (no reply at all), a time-out, no connection or
// a connection the server closed, or the negative result of the read.
// sendWith*: readReply's result after the end of the data, or 1 without a dot
// terminator. addAttachment/addRelated return 0 for a file that does not
// exist or is no regular file (unusableFileError; the caller warns), 1 when it
// was queued.
//
// Limits: a reply line is cut at 1023 bytes. Header values from outside (the
// addresses, subject, organization, sensitivity, content base, charset, type
// and file names) are written on one line: CR and LF in them become blanks;
// customHeader is the user's own header text and goes out as given. A header
// line longer than workBuffer is still written whole; every header line
// longer than 78 characters is folded at its blanks (HeaderFolder), and
// encoded words are at most 75 characters, so no line passes 998 bytes.
// Text parts say what they hold: their charset (charsetFor) and transfer
// encoding (textEncodingFor) come from a look at the text before it is
// sent (for a body source, one more pass over it). Single-part bodies are
// written in pieces of at most 1024 bytes; on a dot-terminated transport every
// line that begins with "." is sent with a second "." (raw bodies included).
// Address headers (From, To, Cc, Reply-To and the receipt headers) encode only
// their display names (addressValue).
//
// The body may come from a MessageSource (setBodySource) instead of the body
// bytes alone: the body bytes given to sendWith* go first (a line the caller
// puts in front, often none), then the source's first bytes, read
// MessageSource::kPieceSize at a time and written exactly as the same text
// given as one string would be (same filter, same encoding, same counts), so
// memory does not grow with the message: raw and plain bodies as they are,
// quoted-printable ones through QuotedPrintableEncoder (without the one-call
// encoder's input limit). A source that cannot be read to the given length
// ends the message with that error before its end line (status "could not
// read the message text: " and why): the server gets no end of data and
// keeps nothing. After such a failure, or a failed write, a dot-terminated
// connection is closed at once, with no QUIT inside the data. A uuencoded or multipart body takes the source's text into
// memory, as those writers need their text whole.
//
// With a signer (setSigner) every message gets a DKIM-Signature field above
// its header. The signature holds the hash of the body that follows it, so
// the message is composed twice: first into a DkimMessageDigest only (nothing
// reaches the server, the trace or the progress), then onto the wire behind
// its signature, with the first pass's clock readings and random draws
// (DkimReplay), so the bytes are the same; memory stays as flat as without a
// signature. A message that cannot be signed fails with status "could not
// sign the message: " and why; one whose second composition hashes
// differently (a file changed meanwhile) fails before its end line, so no
// badly signed message is delivered.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "codec/MessageSource.h"
#include "compose/DkimReplay.h"
#include "compose/TextScan.h"
#include "compose/WireFilter.h"
#include "net/Command.h"
#include "net/Connection.h"
#include "net/Exchange.h"

namespace vandra {

class DkimMessageDigest;
class DkimSigner;

class MessageSender : public Connection {
public:
    static constexpr int kDefaultBufferSize = 4096;
    static constexpr int kStatusSize = 1024;
    static constexpr int kPieceSize = 1024;
    static constexpr int kTimeoutSeconds = 300;
    static constexpr int kReplyWaits = 299;
    static constexpr const char* kClosedByServer = Exchange::kClosedByServer;
    static constexpr const char* kNotConnected = Exchange::kNotConnected;
    // The most the answer to the goodbye is waited for.
    static constexpr int kGoodbyeSeconds = 5;

    MessageSender();
    ~MessageSender() override;

    int closeSession() override;
    // Between the start of a message's text and its end line, what is sent
    // goes through the wire filter first (see WireFilter); otherwise as given.
    int send(const char* data, int length) override;

    virtual int open(const SharedString& hosts, const SharedString& service);
    // to, cc and bcc hold addresses separated by commas; bcc is never written.
    virtual int sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                const SharedString& to, const SharedString& subject,
                                const char* body, int bodyLength, const SharedString& contentBase,
                                const SharedString& cc, const SharedString& bcc,
                                const SharedString& errorsTo);
    virtual int sendWithLists(const SharedString& from, const SharedString& replyTo,
                              const PointerQueue<SharedString>& to, const SharedString& subject,
                              const char* body, int bodyLength, const SharedString& contentBase,
                              const PointerQueue<SharedString>& cc,
                              const PointerQueue<SharedString>& bcc, const SharedString& errorsTo);
    virtual int login(const SharedString& user, const SharedString& password) = 0;
    virtual int progress(int percent);
    virtual int writeMailerHeaders();
    virtual int quit();
    virtual int readReply();

    void setContentType(const SharedString& value);
    void setCharset(const SharedString& value);
    void setOrganization(const SharedString& value);
    void setSensitivity(const SharedString& value);
    void setBufferSize(int size);
    // Takes over how other writes a body: encodings, the HTML and
    // alternative choices, the type and charset rules, the buffer size, and
    // its attachments and inline objects (mime itself is left as it is).
    void copyCompositionOf(const MessageSender& other);
    // The first length bytes of source follow the body bytes of every later
    // send, until it is set to null. The source must outlive those sends.
    void setBodySource(const MessageSource* source, std::uint64_t length);
    // Every later message is signed by signer (null: none).
    void setSigner(std::shared_ptr<const DkimSigner> signer) { signer_ = std::move(signer); }
    // The length of the body source of the next sends; 0 without one.
    std::uint64_t bodySourceLength() const { return bodySource_ != nullptr ? sourceLength_ : 0; }

    // Why a file cannot be attached: the errno of its status query, EISDIR for
    // a directory, EINVAL for anything else that is no regular file (a FIFO,
    // a device); 0 when it can. The option check and the lists use this one.
    static int unusableFileError(const SharedString& path);
    int addAttachment(const SharedString& path);
    int addRelated(const SharedString& path, const SharedString& id);
    void clearAttachments(bool deleteFiles);

    // The multipart body with its parts (see MimeBodyWriter). id is null for an
    // attachment and the relatedIds entry for an inline object.
    int writeMultipartBody(const char* body, int length);
    int writeAttachment(const SharedString& boundary, const SharedString& path,
                        const SharedString* id);

    // Writing helpers shared with the MIME writer and the protocol classes.
    // A line is formatted in workBuffer (or, when it does not fit, in a string
    // of its own) and written with one send; writeHeaderLine also echoes it at
    // verbose 2 and above. Both return the send result.
    int writeHeaderLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int writeLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes through the send slot in pieces of at most kPieceSize bytes;
    // stops at the first piece that fails.
    void writePieces(const char* data, std::size_t length);
    // True once a send of the message's text has failed: the writers stop
    // there, since nothing more can reach the server.
    bool sendFailed() const { return contentError_ < 0; }
    // Calls progress with progressDone * 100 / progressTotal when a total is known.
    void reportProgress();
    // Adds to a counter, stopping at the largest int instead of wrapping.
    static void addCount(int& counter, long long amount);

    // How a text part goes out. The label says what the bytes are:
    // quoted-printable when it is asked for, or when the text cannot go out
    // as it is (a line over 998 bytes, a NUL, or 8-bit bytes that the
    // transport does not take); else 8bit for 8-bit text, and for any text
    // with eightBit (not for HTML) where the transport takes 8-bit; else 7bit.
    enum class TextEncoding { sevenBit, eightBit, quotedPrintable };
    // quotedAsked: the caller's choice (quotedPrintable, or off where an
    // encoding of its own is used).
    TextEncoding textEncodingFor(const TextScan& scan, bool htmlText, bool quotedAsked) const;
    static const char* encodingName(TextEncoding encoding);
    // Whether unencoded 8-bit text may go to this server (SMTP: 8BITMIME).
    virtual bool takesEightBit() const { return true; }
    // The charset named for a text: "utf-8" for valid UTF-8 with 8-bit bytes
    // unless the charset was given (detectUtf8 off), else charset.
    SharedString charsetFor(std::string_view text) const;
    SharedString charsetFor(const TextScan& scan) const;
    // Ends the message with a read error of one of its files before its end
    // line: status gets "could not read the attachment '<path>': " and why,
    // the writers stop, nothing more is read.
    void failRead(const SharedString& path, int error);

    // The value as one header line: CR and LF become blanks.
    static SharedString oneLine(const SharedString& value);
    // oneLine of the value as an encoded word of charset when quotedPrintable
    // is set and the value holds bytes above 126.
    SharedString headerValue(const SharedString& value) const;
    // headerValue for a mailbox ("Name <address>"): when it must be encoded,
    // only the display name becomes encoded words; the address stays as it
    // is, since encoded words inside an address are not allowed (a mailbox
    // without "<" is written as given).
    SharedString addressValue(const SharedString& value) const;
    // The Date header value for a moment: local time with its offset from UTC
    // ("+0530", "-0500"), or UTC with "GMT".
    static SharedString formatDate(std::time_t when, bool gmt);
    // "NEXT_PART_<seconds>_<clock>_<random>".
    SharedString makeBoundary();

    // Files to attach, inline objects and their "cid:" ids or locations.
    PointerQueue<SharedString> attachments;
    PointerQueue<SharedString> relatedFiles;
    PointerQueue<SharedString> relatedIds;

    int verbose = 0;
    int recipientLimit = 2147483647;
    int useSsl = 0;
    int useTls = 0;
    SharedString preamble;
    std::vector<char> workBuffer;
    int raw = 0;
    int uuencodeBody = 0;
    int mime = 1;
    int quotedPrintable = 1;
    int eightBit = 0;
    int binaryAttachments = 0;
    int bufferSize = kDefaultBufferSize;
    int newsMode = 0;
    int noDotTerminator = 0;
    int hideRecipients = 0;
    int html = 0;
    int alternative = 0;
    int importance = 0;
    int deliveryReceipt = 0;
    int readReceipt = 0;
    int inlineAttachments = 0;
    int messageId = 0;
    int gmtDate = 0;
    int textAttachments = 0;
    int bytesSent = 0;
    int progressDone = 0;
    int progressTotal = 0;
    std::string status;
    // The exchange under way or last done ("greeting", "RCPT TO", ...), so a
    // failure can say where it happened.
    std::string step;
    SharedString hosts;
    SharedString service;
    SharedString contentType{"text/plain"};
    SharedString charset{"us-ascii"};
    // Off when the charset was given: then charset names every text.
    int detectUtf8 = 1;
    // Set by the SMTP client for one message. utf8Headers: it goes with
    // SMTPUTF8, so header text that is valid UTF-8 is written as it is (RFC
    // 6532) instead of as encoded words. asciiDomains: the server takes no
    // UTF-8, so the domains of header addresses go as their A-labels.
    int utf8Headers = 0;
    int asciiDomains = 0;
    SharedString organization;
    SharedString sensitivity;
    SharedString customHeader;
    SharedString alternativeText;

protected:
    // Where the filtered message text goes: the connection, or a subclass's
    // own buffer.
    virtual int sendContent(const char* data, int length);
    // What status says for a failed send of the message's text.
    std::string writeFailureReason(int error) const;
    int sendCommand(const Command& command);
    int readReplyLine();
    int readReplyLines(Exchange::Rule rule, const Exchange::Limits& limits,
                       const Exchange::LineSink& each = {});

    // The one exchange of commands and replies with the server.
    Exchange exchange_{*this};
    // The class of the line in status: 1 for a first digit 0-3, -1 for 4-9,
    // 0 for anything else.
    int replyClass() const;

    // The clock and the random source of the Date, Message-ID and boundaries;
    // tests replace them to get a fixed text.
    virtual std::time_t currentTime() const;
    virtual long processClock() const;
    virtual long nextRandom();

private:
    // Connects to the first host of the list that answers, then the greeting.
    int openFirstHost();
    int writeFormatted(bool traced, const char* format, va_list arguments);
    void startMessage(int bodyLength);
    int writeHeaderBlockAndBody(const SharedString& from, const SharedString& replyTo,
                                const SharedString& subject, const char* body, int bodyLength,
                                const SharedString& contentBase, const SharedString& errorsTo);
    void writeSinglePartHeaders(const SharedString& contentBase, TextEncoding encoding,
                                const SharedString& textCharset);
    void writeSinglePartBody(const char* body, int bodyLength, bool quoted);
    void writeCountedBody(const char* data, std::size_t length);
    void writeSourceBody(const char* body, int bodyLength, bool quoted);
    // What the body bytes and the source's text hold (a pass over the source).
    TextScan scanBody(const char* body, int bodyLength);
    // The next piece of the body source from at: false (and the message
    // failed) when it could not be read.
    bool readSourcePiece(std::uint64_t at, char* block, std::size_t& length);
    // The body bytes and the source's text as one string, for the writers
    // that need a body whole.
    std::string wholeSourceBody(const char* body, int bodyLength);
    void trace(const char* data, std::size_t length) const;
    int endMessage(const char* note);
    // The two compositions of a signed message (see the top of this file).
    int sendSigned(const std::function<int()>& compose);
    // The clock and random values of the message being composed.
    std::time_t composedTime();
    long composedClock();
    long composedRandom();

    WireFilter wireFilter_;
    std::string filtered_;
    bool inContent_ = false;
    int contentError_ = 0;
    // The errno of a raw source or an attachment that could not be read (the
    // message failed), and what status says then.
    int sourceError_ = 0;
    std::string readFailure_;
    const MessageSource* bodySource_ = nullptr;
    std::uint64_t sourceLength_ = 0;
    bool heardFromServer_ = false;

    enum class SigningPass { none, hashing, sending };
    std::shared_ptr<const DkimSigner> signer_;
    SigningPass signingPass_ = SigningPass::none;
    DkimMessageDigest* digest_ = nullptr;
    std::string signatureField_;
    std::string signedBodyHash_;
    DkimReplay replay_;
};

}  // namespace vandra
