#include "receive/MailboxConnect.h"

namespace vandra {

Result connectToMailbox(MailboxReader& reader, const Settings& settings, SharedString& host,
                        SharedString& port) {
    host = settings.imapMode ? settings.imapHost : settings.pop3Host;
    port = settings.imapMode ? settings.imapPort : settings.pop3Port;
    reader.setClientCertificate(settings.certificate);
    reader.setSecurityLevel(settings.securityLevel);
    Result result = reader.open(host, port);
    for (int retries = settings.retries; result.failed() && retries > 0; --retries) {
        result = reader.open(host, port);
    }
    return result;
}

}  // namespace vandra
