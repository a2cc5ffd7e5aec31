// MessageSender: the base of the outgoing clients (SMTP, NNTP, IMAP append).
//
// Holds the composition settings of a run and the lists of files to attach,
// and offers the operations every outgoing client has: open over a list of
// hosts, login, the two send operations, readReply, quit and closeSession.
// The message itself is written by MessageWriter (header block, single-part
// body, MimeBodyWriter's multipart bodies) onto an output stream; this class
// holds no connection. The transport (connection, commands, replies, the
// goodbye, and the framing of a transfer: transparency dots, the end line
// and its answer) belongs to the protocol clients (proto/EnvelopeSender and
// the classes on it), which override the transport operations and the send
// operations. Without a transport, open, readReply and quit fail
// (notConnected, status kNotConnected), closeSession and isConnected say
// that nothing is open.
//
// A send here writes the message with CR LF line ends (a WireFilter without
// dots) into sendContent, a subclass's own buffer, and nothing else: no end
// line, no answer. A message that cannot be written whole stops at the
// writers' next block (an attachment is read no further), and status names
// the cause ("could not read the message text: ...", "could not read the
// attachment '<path>': ...", "could not sign the message: ...", or
// writeFailureReason of a failed sendContent). step is "end of data" once
// the writing has ended.
//
// Results: the operations that can fail (open, login, sendWith*, quit,
// readReply) return a Result (base/Result.h), whose status() is the signed
// integer of base/Status.h. sendWith* (as written here): the failure of the
// message as above (messageFailure: kind incomplete, with the errno, for a
// text or file that could not be read to its end; local for a signature;
// else the output's failure; step "end of data"), else a success for the
// message written whole (readToSize). The protocol clients' send operations
// frame the message and add their own commands around it, and say what they
// return. status and step are filled from each operation's Result in one
// place (settle): status is its server line (or why there was none), step
// the step of a failure (after a success, the last step done). addAttachment/
// addRelated return 0 for a file that does not exist or is no regular file
// (unusableFileError; the caller warns), 1 when it was queued.
//
// Limits: status is meant for one reply line of up to kStatusSize - 1 bytes.
// Header values from outside (the addresses, subject, organization,
// sensitivity, content base, charset, type and file names) are written on one
// line: CR and LF in them become blanks; customHeader is the user's own
// header text and goes out as given. A header line longer than workBuffer is
// still written whole; every header line longer than 78 characters is folded
// at its blanks (HeaderFolder), and encoded words are at most 75 characters,
// so no line passes 998 bytes. Text parts say what they hold: their charset
// (charsetFor) and transfer encoding (textEncodingFor) come from a look at
// the text before it is sent (for a body source, one more pass over it).
// Single-part bodies are written in pieces of at most kPieceSize bytes (a
// dot-terminated transport doubles the leading "." of every line, raw bodies
// included). Address headers (From, To, Cc, Reply-To
// and the receipt headers) encode only their display names (addressValue).
//
// The body may come from a MessageSource (setBodySource) instead of the body
// bytes alone: the body bytes given to sendWith* go first (a line the caller
// puts in front, often none), then the source's first bytes, read
// MessageSource::kPieceSize at a time and written exactly as the same text
// given as one string would be (same filter, same encoding, same counts), so
// memory does not grow with the message: raw and plain bodies as they are,
// quoted-printable ones through QuotedPrintableEncoder (without the one-call
// encoder's input limit). A uuencoded or multipart body takes the source's
// text into memory, as those writers need their text whole.
//
// With a signer (setSigner) every message is signed as MessageWriter says.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/PointerQueue.h"
#include "base/Result.h"
#include "base/SharedString.h"
#include "codec/MessageSource.h"
#include "compose/TextScan.h"

namespace vandra {

class DkimSigner;
class MessageWriter;

class MessageSender {
public:
    static constexpr int kDefaultBufferSize = 4096;
    static constexpr int kStatusSize = 1024;
    static constexpr int kPieceSize = 1024;
    static constexpr const char* kNotConnected = "not connected to the server";

    MessageSender();
    virtual ~MessageSender();
    MessageSender(const MessageSender&) = delete;
    MessageSender& operator=(const MessageSender&) = delete;

    // The transport's operations; see the protocol clients.
    virtual Result open(const SharedString& hosts, const SharedString& service);
    virtual int closeSession();
    virtual bool isConnected() const { return false; }
    // to, cc and bcc hold addresses separated by commas; bcc is never written.
    virtual Result sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                   const SharedString& to, const SharedString& subject,
                                   const char* body, int bodyLength,
                                   const SharedString& contentBase, const SharedString& cc,
                                   const SharedString& bcc, const SharedString& errorsTo);
    virtual Result sendWithLists(const SharedString& from, const SharedString& replyTo,
                                 const PointerQueue<SharedString>& to, const SharedString& subject,
                                 const char* body, int bodyLength, const SharedString& contentBase,
                                 const PointerQueue<SharedString>& cc,
                                 const PointerQueue<SharedString>& bcc,
                                 const SharedString& errorsTo);
    virtual Result login(const SharedString& user, const SharedString& password) = 0;
    virtual int progress(int percent);
    // The Message-ID and X-Mailer lines (or the user's own header text);
    // a client adds its own lines around them.
    virtual int writeMailerHeaders();
    virtual Result quit();
    virtual Result readReply();

    // While a message is written, into it (see MessageWriter); otherwise
    // straight into sendContent.
    int send(const char* data, int length);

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
    const MessageSource* bodySource() const { return bodySource_; }
    // Every later message is signed by signer (null: none).
    void setSigner(std::shared_ptr<const DkimSigner> signer) { signer_ = std::move(signer); }
    const std::shared_ptr<const DkimSigner>& signer() const { return signer_; }
    // The length of the body source of the next sends; 0 without one.
    std::uint64_t bodySourceLength() const { return bodySource_ != nullptr ? sourceLength_ : 0; }

    // Why a file cannot be attached: the errno of its status query, EISDIR for
    // a directory, EINVAL for anything else that is no regular file (a FIFO,
    // a device); 0 when it can. The option check and the lists use this one.
    static int unusableFileError(const SharedString& path);
    int addAttachment(const SharedString& path);
    int addRelated(const SharedString& path, const SharedString& id);
    void clearAttachments(bool deleteFiles);

    // The multipart body with its parts (see MimeBodyWriter), into the
    // message being written or, outside one, straight into sendContent. id
    // is null for an attachment and the relatedIds entry for an inline object.
    int writeMultipartBody(const char* body, int length);
    int writeAttachment(const SharedString& boundary, const SharedString& path,
                        const SharedString* id);

    // Writing helpers for the clients' own header lines (MessageWriter's,
    // into the message being written).
    int writeHeaderLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int writeLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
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
    // Whether the next message is a multipart one (HTML with an
    // alternative, files to attach or relate).
    bool multipartBody() const;
    // Whether unencoded 8-bit text may go to this server (SMTP: 8BITMIME).
    virtual bool takesEightBit() const { return true; }
    // The charset named for a text: "utf-8" for valid UTF-8 with 8-bit bytes
    // unless the charset was given (detectUtf8 off), else charset.
    SharedString charsetFor(std::string_view text) const;
    SharedString charsetFor(const TextScan& scan) const;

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
    // With raw: the body is a whole message as it was once composed (a
    // queued one), so it goes out exactly, without the closing blank lines.
    int wholeMessage = 0;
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
    // What the last operation came to, from its Result (settle): the
    // server's line, or why there was none.
    std::string status;
    // Where the last operation failed ("greeting", "RCPT TO", ...), or the
    // step it ended with.
    std::string step;
    // The host list and service of the last open (the Message-ID names them).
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
    // The one place status and step are filled: from the Result of an
    // operation, which it hands on.
    Result settle(Result result);
    // A failure of the transport with its signed result kept: -1 a wait that
    // ran out, -errno a lost connection.
    static Result transportFailure(std::string step, std::string line, int code);

    // The exchange under way or last done ("greeting", "RCPT TO", ...), so a
    // failure can say where it happened.
    std::string currentStep;

    // Where the text goes (the message with CR LF line ends, and, outside
    // a message, what send is given): the transport's connection, or a
    // subclass's own buffer. The length taken, or a negative failure.
    // Without a transport: -ENOTCONN.
    virtual int sendContent(const char* data, int length);
    // What status says for a failed output.
    virtual std::string writeFailureReason(int error) const;
    // The Result of a message that could not be written whole (written, the
    // writer's negative result), at the step under way.
    Result messageFailure(const MessageWriter& writer, int written) const;
    // What verbose 1 shows once a message is written ("data sent1" for a
    // multipart one).
    const char* sentNote() const;

    // The clock and the random source of the Date, Message-ID and boundaries;
    // tests replace them to get a fixed text.
    virtual std::time_t currentTime() const;
    virtual long processClock() const;
    virtual long nextRandom();

private:
    friend class MessageWriter;
    class ContentStream;

    // Writes one message with CR LF line ends into sendContent.
    template <class Write>
    Result compose(const Write& write);
    int writeFormatted(bool traced, const char* format, va_list arguments);

    const MessageSource* bodySource_ = nullptr;
    std::uint64_t sourceLength_ = 0;
    std::shared_ptr<const DkimSigner> signer_;
    // The message being written, for the clients' header hooks.
    MessageWriter* writer_ = nullptr;
};

}  // namespace vandra
