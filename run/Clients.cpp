#include "run/Clients.h"

namespace vandra {

void Clients::useImap(const Settings& settings) {
    // Articles go to the news server whichever option came first.
    if (!settings.newsMode) currentSender = &imapAppender;
    currentReader = &imapReader;
}

void Clients::useNews() {
    currentSender = &nntpSender;
}

MessageSender& Clients::mailSender(const Settings& settings) {
    if (settings.newsMode) return nntpSender;
    return smtpSender;
}

void Clients::settleSender(const Settings& settings) {
    // The rule by which the run sequence picks the receive driver.
    const bool reads = !settings.upload && !settings.importBatch && settings.from.empty() &&
                       (!settings.user.empty() || !settings.certificate.empty() || settings.auth);
    if (reads) currentSender = &mailSender(settings);
}

void Clients::useLocalFile() {
    currentReader = &fileReader;
}

void Clients::usePop3AndSmtp() {
    currentReader = &pop3Reader;
    currentSender = &smtpSender;
}

}  // namespace vandra
