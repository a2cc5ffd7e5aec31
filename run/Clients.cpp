#include "run/Clients.h"

namespace vandra {

void Clients::useImap(Settings& settings) {
    settings.imapMode = 1;
    // Articles go to the news server whichever option came first.
    if (!settings.newsMode) currentSender = &imapAppender;
    currentReader = &imapReader;
}

void Clients::useNews(Settings& settings) {
    settings.newsMode = 1;
    settings.quotedPrintable = 0;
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

void Clients::useLocalFile(Settings& settings) {
    settings.user = Settings::kLocalFiller;
    settings.password = Settings::kLocalFiller;
    settings.preauth = 1;
    currentReader = &fileReader;
}

void Clients::usePop3AndSmtp(Settings& settings) {
    settings.imapMode = 0;
    currentReader = &pop3Reader;
    currentSender = &smtpSender;
}

}  // namespace vandra
