// SiteServers: the servers, ports and TLS choices of a run, held aside while
// a web request's posted form is read and put back afterwards, so that no
// posted field ("vandra_host" or any other) can choose where the web mail
// connects: in a web request they come from the site file alone.
#pragma once

#include "base/SharedString.h"

namespace vandra {

class Settings;

class SiteServers {
public:
    explicit SiteServers(const Settings& settings);
    // Puts the held choices back; returns true when the form had changed one.
    [[nodiscard]] bool restore(Settings& settings) const;

private:
    SharedString smtpHost_, pop3Host_, imapHost_, nntpHost_, dnsServer_, ldapHost_;
    SharedString smtpPort_, pop3Port_, imapPort_, nntpPort_, ldapPort_;
    SharedString firewall_, proxyHost_, proxyPort_, relayHost_, certificate_;
    int mxMode_, securityLevel_;
    bool useSsl_, useTls_;
};

}  // namespace vandra
