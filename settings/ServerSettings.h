// ServerSettings: the servers of a run and how it reaches them: hosts and
// ports, the proxy and firewall, MX lookup, TLS, retries and the send queue.
//
// Types: a SharedString whose empty value means "not given"; bool for a
// switch; int for a number.
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct ServerSettings {
    SharedString smtpHost{"localhost"};
    SharedString pop3Host{"localhost"};
    SharedString imapHost{"localhost"};
    SharedString nntpHost{"localhost"};
    SharedString dnsServer{"localhost"};
    SharedString ldapHost{"localhost"};
    SharedString smtpPort{"25"};
    SharedString pop3Port{"110"};
    SharedString imapPort{"143"};
    SharedString nntpPort{"119"};
    SharedString ldapPort{"389"};
    SharedString firewall;
    SharedString proxyHost;
    SharedString proxyPort;
    SharedString nameServer{"localhost"};
    // MX mode; a number, as MX and "-mx" give it.
    int mxMode = 0;
    SharedString mxHost;
    int mxPreference = -1;
    bool probe = false;
    SharedString domain;
    SharedString relayHost;
    SharedString certificate;
    int securityLevel = 0;
    bool useSsl = false;
    // The ports a "-port:" or a port keyword named (OptionTable::GivenPort);
    // the implicit-TLS defaults never replace them.
    int givenPorts = 0;
    bool useTls = false;
    int retries = 0;

    // The send queue: its folder ("-queue:") and whether to send what it holds ("-flush").
    SharedString queueDirectory;
    bool flushQueue = false;
};

}  // namespace vandra
