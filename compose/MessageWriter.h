// MessageWriter: writes one message (RFC 5322 header block, MIME headers of
// RFC 2045/2046) onto an output stream.
//
// Takes its composition settings, the files to attach and relate, the body
// source and the signer from a MessageSender, and writes the recipient lines,
// the header block and a single-part body; multipart bodies go through
// MimeBodyWriter on the same writer. It knows nothing of the transport: what
// it writes is the message text as it is composed (header lines end with CR
// LF; a body keeps its own line ends), with no transparency dots and no end
// line, and the caller decides what becomes of it (a wire filter and a
// connection, a buffer, a file).
//
// The stream reports no errors itself: outputError, when given, tells the
// writer that its output has failed (a negative value, 0 while all went
// out). From then on the body writers stop at their next block (an
// attachment is read no further) and the write ends with that value.
//
// writeWithStrings and writeWithLists write the whole message: 1 when it was
// written whole, else a negative value with failure() saying why when the
// output was not the cause:
//   a body source that cannot be read to its length   "could not read the message text: " and why
//   an attachment that cannot be read to its end      "could not read the attachment '<path>': "
//   and why a message that cannot be signed                   "could not sign the message: " and
//   why
// A failed output leaves failure() empty (the owner of the stream knows why).
//
// With a signer on the sender every message gets a DKIM-Signature field
// above its header. The signature holds the hash of the body that follows
// it, so the message is composed twice: first into a DkimMessageDigest only
// (nothing reaches the stream, the trace or the progress), then onto the
// stream behind its signature, with the first pass's clock readings and
// random draws (DkimReplay), so the bytes are the same; memory stays as flat
// as without a signature. The digest takes the text with CR LF line ends (a
// WireFilter without dots), which is what the recipient gets. A second
// composition that hashes differently (a file changed meanwhile) fails before
// the write ends, so no badly signed message is completed.
//
// Progress: the sender's counters (bytesSent, progressDone, progressTotal)
// and its progress() follow the body as it is written. At verbose 2 and
// above header lines and bodies are echoed on standard output.
//
// Limits: see MessageSender (header folding, single-part pieces of at most
// MessageSender::kPieceSize bytes, body source pieces of
// MessageSource::kPieceSize bytes).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "codec/OutputStream.h"
#include "compose/DkimReplay.h"
#include "compose/MessageSender.h"
#include "compose/TextScan.h"
#include "compose/WireFilter.h"

namespace vandra {

class DkimMessageDigest;

class MessageWriter {
public:
    using ErrorQuery = std::function<int()>;

    MessageWriter(MessageSender& sender, OutputStream& out, ErrorQuery outputError = {});
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;

    // to and cc hold addresses separated by commas (in news mode the
    // newsgroups); blind copies are never written.
    int writeWithStrings(const SharedString& from, const SharedString& replyTo,
                         const SharedString& to, const SharedString& subject, const char* body,
                         int bodyLength, const SharedString& contentBase, const SharedString& cc,
                         const SharedString& errorsTo);
    int writeWithLists(const SharedString& from, const SharedString& replyTo,
                       const PointerQueue<SharedString>& to, const SharedString& subject,
                       const char* body, int bodyLength, const SharedString& contentBase,
                       const PointerQueue<SharedString>& cc, const SharedString& errorsTo);
    const std::string& failure() const { return readFailure_; }

    // The pieces the MIME writer and the sender's line helpers
    // (writeHeaderLine, writeLine, which come here while a message is
    // written) write with. A line is formatted in the sender's workBuffer
    // (or, when it does not fit, in a string of its own) and written at once;
    // header lines longer than 78 characters are folded; with traced set it
    // is also echoed at verbose 2 and above. The length written, or the
    // failure.
    int writeFormatted(bool traced, const char* format, va_list arguments);
    // Writes in pieces of at most MessageSender::kPieceSize bytes; stops at
    // the first that fails.
    void writePieces(const char* data, std::size_t length);
    // One block onto the stream (and into the digest): length, or the failure.
    int send(const char* data, int length);
    // True once the output has failed or a file could not be read: nothing
    // more can make a whole message.
    bool sendFailed() const { return contentError_ < 0; }
    void reportProgress();
    void trace(const char* data, std::size_t length) const;
    // Ends the message with a read error of one of its files: failure() gets
    // "could not read the attachment '<path>': " and why (the errno in
    // words, unless why is given).
    void failRead(const SharedString& path, int error, const std::string& why = {});

    int writeMultipartBody(const char* body, int length);
    int writeAttachment(const SharedString& boundary, const SharedString& path,
                        const SharedString* id);

    // "NEXT_PART_<seconds>_<clock>_<random>".
    SharedString makeBoundary();
    // The clock and random values of the message being written (the first
    // pass's again in the second pass of a signed message).
    std::time_t composedTime();
    long composedClock();
    long composedRandom();

    MessageSender& sender() { return sender_; }

private:
    int signedWrite(const std::function<int()>& write);
    void startMessage(int bodyLength);
    int finishMessage();
    int writeHeaderBlockAndBody(const SharedString& from, const SharedString& replyTo,
                                const SharedString& subject, const char* body, int bodyLength,
                                const SharedString& contentBase, const SharedString& errorsTo);
    void writeRecipients(const SharedString& value, const char* label, std::string* news,
                         int* newsCount);
    void writeSinglePartHeaders(const SharedString& contentBase,
                                MessageSender::TextEncoding encoding,
                                const SharedString& textCharset);
    void writeSinglePartBody(const char* body, int bodyLength, bool quoted);
    void writeCountedBody(const char* data, std::size_t length);
    void writeSourceBody(const char* body, int bodyLength, bool quoted);
    TextScan scanBody(const char* body, int bodyLength);
    bool readSourcePiece(std::uint64_t at, char* block, std::size_t& length);
    std::string wholeSourceBody(const char* body, int bodyLength);

    MessageSender& sender_;
    OutputStream& out_;
    ErrorQuery outputError_;
    int contentError_ = 0;
    // The errno of a body source or an attachment that could not be read,
    // or of a signature that could not be made or kept, and what failure()
    // says then.
    int sourceError_ = 0;
    std::string readFailure_;

    enum class SigningPass { none, hashing, sending };
    SigningPass signingPass_ = SigningPass::none;
    DkimMessageDigest* digest_ = nullptr;
    // The digest's view of the text: CR LF line ends, no dots.
    WireFilter digestLines_{false};
    std::string digestText_;
    std::string signatureField_;
    std::string signedBodyHash_;
    DkimReplay replay_;
};

}  // namespace vandra
