/*
 * Packs the arguments of either send operation into one Envelope and passes it to the protocol's
 * deliver, which can call writeContent to have the base class write the message in the form it
 * came in. The Envelope only refers to the caller's arguments, so it must not be kept after
 * deliver returns.
 */
#include "proto/EnvelopeSender.h"

namespace vandra {

int EnvelopeSender::sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                    const SharedString& to, const SharedString& subject,
                                    const char* body, int bodyLength,
                                    const SharedString& contentBase, const SharedString& cc,
                                    const SharedString& bcc, const SharedString& errorsTo) {
    // The braces fill the first seven members in their declared order; the recipient pointers left
    // out stay null.
    Envelope message{from, replyTo, subject, body, bodyLength, contentBase, errorsTo};
    message.to = &to;
    message.cc = &cc;
    message.bcc = &bcc;
    return deliver(message);
}

int EnvelopeSender::sendWithLists(const SharedString& from, const SharedString& replyTo,
                                  const PointerQueue<SharedString>& to, const SharedString& subject,
                                  const char* body, int bodyLength, const SharedString& contentBase,
                                  const PointerQueue<SharedString>& cc,
                                  const PointerQueue<SharedString>& bcc,
                                  const SharedString& errorsTo) {
    Envelope message{from, replyTo, subject, body, bodyLength, contentBase, errorsTo};
    // All three lists are set together, because hasLists looks at toList alone and writeContent
    // then dereferences the other two as well.
    message.toList = &to;
    message.ccList = &cc;
    message.bccList = &bcc;
    return deliver(message);
}

int EnvelopeSender::writeContent(const Envelope& m) {
    if (m.hasLists()) {
        // The call names MessageSender because the plain name would reach this class's override
        // and lead back into deliver.
        return MessageSender::sendWithLists(m.from, m.replyTo, *m.toList, m.subject, m.body,
                                            m.bodyLength, m.contentBase, *m.ccList, *m.bccList,
                                            m.errorsTo);
    }
    return MessageSender::sendWithStrings(m.from, m.replyTo, *m.to, m.subject, m.body, m.bodyLength,
                                          m.contentBase, *m.cc, *m.bcc, m.errorsTo);
}

}  // namespace vandra
