// EnvelopeSender: the transport of the outgoing protocol clients (SMTP, NNTP,
// IMAP append), and the one place where they take a message from the two
// send operations.
//
// Owns the connection and the one Exchange of commands and replies. open
// connects to the first host of a comma- or blank-separated list that
// answers (sending the preamble, a firewall's or proxy's introduction,
// before the greeting is read) and reads the greeting with readReply; with
// useSsl every connection is TLS from the start (Connection checks the
// certificate), and when that fails status says "TLS failed: " and why.
// readReplyLines reads one reply by the protocol's rule for its last line,
// waiting up to kReplyWaits one-second waits (no more than the time-out) for
// each line; the last line goes into reply (every line is echoed in
// printable form at verbose 1 and above) and its length is returned; the
// rest of a line longer than 1023 bytes is read and dropped. Every failure
// gives -1 (or the negative result of the read: "connection lost: " and
// why), with the reason in reply: "connection closed by the server" (the
// connection is closed here too), "no reply from the server within N
// seconds", kNotConnected, or the start of a line that never ends (closed);
// so no failure can look like a reply, and no message like delivered.
// readReplyLine is readReplyLines for a reply of one line. sendCommand sends
// one command line with its trace (a value with CR, LF or NUL is refused:
// nothing is sent, reply says why, -1). answer turns the class of the reply
// just read (or the failure to read it) into the Result of the step under
// way: the server's positive answer is the one success, with its line.
//
// One transfer is framed here: the message MessageWriter writes goes
// through a WireOutput (CR LF line ends; with noDotTerminator off, the
// transparency dots) onto the connection (sendContent), then, on a
// dot-terminated transfer, the end line "." and readReply for its answer;
// without one, what the connection holds is pushed out and the message
// written whole is the result (readToSize). A message that cannot be written
// whole never gets its end line (MessageSender::messageFailure says why). A
// send that fails on the connection ends the message with that error: status
// says "connection closed by the server" for
// a server that closed its side, "the server took no data within N seconds",
// or "connection lost: ..." and why. A message that cannot be completed on a
// dot-terminated connection closes it at once (abandonMessage), with no QUIT
// inside the data. closeSession says goodbye only to a server that has sent
// at least one line on this connection, and waits for its answer at most
// kGoodbyeSeconds.
//
// Results are Results (base/Result.h); their status() follows base/Status.h.
// open: readReply's result after a connection, else the last connect result
// (a lost connection with its errno, step "greeting"). readReply: success
// (the server accepted) for a reply digit 0-3; refused for 4-9 and for a
// line without a digit (no reply at all); the exchange's failure for a
// time-out, no connection, a connection the server closed or a failed read
// (status() -errno).
//
// sendWithStrings and sendWithLists keep MessageSender's arguments; both hand
// the message to deliver as one Envelope (the recipients as comma-separated
// texts, or as lists), so each protocol states what it does around the
// content once. writeContent writes the message itself (headers, body,
// attachments and, on a dot-terminated transport, the end line and its
// reply) and returns its result; step is "end of data" from the end of the
// writing on.
#pragma once

#include <string>

#include "compose/MessageSender.h"
#include "net/Connection.h"
#include "net/Exchange.h"

namespace vandra {

class EnvelopeSender : public MessageSender {
public:
    // One message as the send operations were given it; the references live
    // as long as the call.
    struct Envelope {
        const SharedString& from;
        const SharedString& replyTo;
        const SharedString& subject;
        const char* body;
        int bodyLength;
        const SharedString& contentBase;
        // The envelope sender; empty means the From address.
        const SharedString& errorsTo;
        // Texts of comma-separated addresses, set unless the lists are.
        const SharedString* to = nullptr;
        const SharedString* cc = nullptr;
        const SharedString* bcc = nullptr;
        const PointerQueue<SharedString>* toList = nullptr;
        const PointerQueue<SharedString>* ccList = nullptr;
        const PointerQueue<SharedString>* bccList = nullptr;

        bool hasLists() const { return toList != nullptr; }
    };

    static constexpr int kTimeoutSeconds = 300;
    static constexpr int kReplyWaits = 299;
    static constexpr const char* kClosedByServer = Exchange::kClosedByServer;
    // The most the answer to the goodbye is waited for.
    static constexpr int kGoodbyeSeconds = 5;

    EnvelopeSender();
    ~EnvelopeSender() override;

    Result open(const SharedString& hosts, const SharedString& service) override;
    int closeSession() override;
    bool isConnected() const override { return connection_.isConnected(); }
    Result sendWithStrings(const SharedString& from, const SharedString& replyTo,
                           const SharedString& to, const SharedString& subject, const char* body,
                           int bodyLength, const SharedString& contentBase, const SharedString& cc,
                           const SharedString& bcc, const SharedString& errorsTo) final;
    Result sendWithLists(const SharedString& from, const SharedString& replyTo,
                         const PointerQueue<SharedString>& to, const SharedString& subject,
                         const char* body, int bodyLength, const SharedString& contentBase,
                         const PointerQueue<SharedString>& cc,
                         const PointerQueue<SharedString>& bcc, const SharedString& errorsTo) final;
    Result quit() override;
    Result readReply() override;

    // The connection to the server, and the parts of it a caller may ask about.
    Connection& connection() { return connection_; }
    const Connection& connection() const { return connection_; }
    int close() { return connection_.close(); }
    const SharedString& host() const { return connection_.host(); }
    int remotePort() const { return connection_.remotePort(); }
    bool isTlsActive() const { return connection_.isTlsActive(); }
    int timeout() const { return connection_.timeout(); }
    // Every wait for the server's data goes through here (tests shorten it).
    virtual int waitReadable(int seconds, int microseconds) {
        return connection_.Connection::waitReadable(seconds, microseconds);
    }
    void setTimeout(int seconds) { connection_.setTimeout(seconds); }
    int writeFailure() const { return connection_.writeFailure(); }

protected:
    virtual Result deliver(const Envelope& message) = 0;
    Result writeContent(const Envelope& message);

    int sendContent(const char* data, int length) override;
    std::string writeFailureReason(int error) const override;

    int sendCommand(const Command& command);
    int readReplyLine();
    int readReplyLines(Exchange::Rule rule, const Exchange::Limits& limits,
                       const Exchange::LineSink& each = {});
    // The class of the line in reply: 1 for a first digit 0-3, -1 for 4-9,
    // 0 for anything else.
    int replyClass() const;
    // The Result of the step under way for code, what the reply just read
    // (or the command sent) came to: above 0 the server's positive answer;
    // else the exchange's failure when there was one, or the server's
    // refusal. The line is reply.
    Result answer(int code) const;
    // A failure with the signed result code kept: below -1 a lost
    // connection with errno -code, else kind.
    static Result failureOf(Result::Kind kind, std::string step, std::string line, int code);
    // answered as the commit point of a message or a request: a success
    // only for the server's final yes, a 2xx; any other positive class (a
    // 354 or 1xx where the end of data was answered) is refused.
    Result finalAnswer(Result answered) const;
    // The Result of a refusal of this client's own (a value it cannot send,
    // a server that does not offer what is needed): why is the line.
    Result refusal(Result::Kind kind, std::string why) const;

    // The last reply line read, or why none came.
    std::string reply;

    // The connection, whose waits for data ask this sender's waitReadable,
    // and whose goodbye to an earlier server (when it connects again) is
    // this sender's closeSession.
    class Link : public Connection {
    public:
        explicit Link(EnvelopeSender& owner) : owner_(owner) {}
        int waitReadable(int seconds, int microseconds) override {
            return owner_.waitReadable(seconds, microseconds);
        }
        int closeSession() override { return owner_.closeSession(); }

    private:
        EnvelopeSender& owner_;
    };

    Link connection_{*this};
    // The one exchange of commands and replies with the server.
    Exchange exchange_{connection_};

private:
    // A message that was begun cannot be completed: on a dot-terminated
    // transport the server must drop what it has, so the connection closes.
    void abandonMessage();
    // Connects to the first host of the list that answers, then the greeting.
    Result openFirstHost();

    bool heardFromServer_ = false;
};

}  // namespace vandra
