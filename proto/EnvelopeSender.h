// EnvelopeSender: the one place where the outgoing protocol clients (SMTP,
// NNTP, IMAP append) take a message from the sender base's two send
// operations.
//
// sendWithStrings and sendWithLists keep MessageSender's arguments and
// results; both hand the message to deliver as one Envelope (the recipients
// as comma-separated texts, or as lists), so each protocol states what it
// does around the content once. writeContent writes the message itself with
// the sender base's writer of the same form (headers, body, attachments and,
// on a dot-terminated transport, the end line and its reply) and returns its
// result.
#pragma once

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "compose/MessageSender.h"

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

    int sendWithStrings(const SharedString& from, const SharedString& replyTo,
                        const SharedString& to, const SharedString& subject, const char* body,
                        int bodyLength, const SharedString& contentBase, const SharedString& cc,
                        const SharedString& bcc, const SharedString& errorsTo) final;
    int sendWithLists(const SharedString& from, const SharedString& replyTo,
                      const PointerQueue<SharedString>& to, const SharedString& subject,
                      const char* body, int bodyLength, const SharedString& contentBase,
                      const PointerQueue<SharedString>& cc, const PointerQueue<SharedString>& bcc,
                      const SharedString& errorsTo) final;

protected:
    virtual int deliver(const Envelope& message) = 0;
    int writeContent(const Envelope& message);
};

}  // namespace vandra
