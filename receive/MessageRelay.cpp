#include "receive/MessageRelay.h"

#include <ostream>

#include "net/ErrorWords.h"
#include "read/ContentBufferSource.h"
#include "send/MessageBatch.h"

namespace vandra {

RelayOutcome relayMessage(const Settings& settings, MessageSender& sender,
                          const ContentBuffer& text, std::ostream& err) {
    const SharedString& host = settings.relayHost;
    const SharedString& port = settings.newsMode ? settings.nntpPort : settings.smtpPort;
    const Result opened = sender.open(host, port);
    if (opened.failed()) {
        err << "Could not connect to relay: " << host << ":" << port
            << ", error= " << ErrorWords::withWords(opened.status()) << std::endl;
        return {opened.inStep("connecting to the relay"), true};
    }
    const ContentBufferSource source(text);
    const BatchResult result =
        MessageBatch(settings, sender)
            .receivedMail()
            .send(true, source, settings.count, settings.givenTo, SharedString(), SharedString());
    sender.closeSession();
    // S: 250 2.0.0 Ok: queued      (for every copy the batch sent)
    if (result.succeeded()) return {Result::committed(Result::Commit::serverAccepted), false};
    err << "Could not send to relay: " << host << ":" << port << ", error= " << opened.status()
        << std::endl;
    return {Result::failure(Result::Kind::refused, "sending to the relay"),
            !settings.ignoreRefused};
}

}  // namespace vandra
