/*
 * Switches protocols by setting flags in the settings and pointing currentSender and currentReader
 * at members of this object, so nothing is built or freed.
 */
#include "settings/Clients.h"

namespace vandra {

void Clients::useImap(Settings& settings) {
    settings.imapMode = 1;
    currentSender = &imapAppender;
    currentReader = &imapReader;
}

// Changes the sender alone; the current reader stays.
void Clients::useNews(Settings& settings) {
    settings.newsMode = 1;
    settings.quotedPrintable = 0;
    currentSender = &nntpSender;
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
