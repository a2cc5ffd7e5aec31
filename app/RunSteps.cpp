#include "app/RunSteps.h"

#include <iostream>

#include "app/DirectoryLookup.h"
#include "app/Utilities.h"
#include "app/WebMailSiteFile.h"
#include "app/WebUrlFetch.h"
#include "net/DnsResolver.h"
#include "receive/ReceiveDriver.h"
#include "send/AddressListFile.h"
#include "send/AliasTable.h"
#include "send/SendDriver.h"
#include "settings/SiteServers.h"
#include "webmail/CgiRequest.h"
#include "webmail/FormPost.h"
#include "webmail/WebMailDriver.h"
#include "webmail/WebMailSend.h"
#include "webmail/WebMailSession.h"

namespace vandra {

// Steps whose subsystems are not part of this build say so instead of failing
// silently.

bool RunSteps::decodeCgiRequest(Settings& settings, Clients& clients, int argc, char** argv) {
    // The vandra:: prefix is needed, because the bare name would find this member first. A result
    // other than 1 refuses the request.
    return vandra::decodeCgiRequest(settings, clients, argc, argv, WebMailSiteFile(), std::cout,
                                    std::cerr) == 1;
}

SharedString RunSteps::systemNameServer() {
    SharedString first;
    SharedString second;
    readSystemNameServers(first, second);
    return first;
}

void RunSteps::readFormPost(Settings& settings, Clients& clients) {
    if (!settings.cgi) return;
    const SiteServers site(settings);
    vandra::readFormPost(settings, clients, std::cin, std::cout, std::cerr);
    if (site.restore(settings)) {
        std::cerr << "IGNORED: a posted server choice (the site names the servers)" << std::endl;
    }
}

void RunSteps::directoryLookup(Settings& settings) {
    DirectoryLookup::run(settings, std::cout, std::cerr);
}

int RunSteps::utilities(Settings& settings) {
    return Utilities::run(settings);
}

void RunSteps::readAliasFile(Settings& settings) {
    vandra::readAliasFile(settings);
}

SharedString RunSteps::readListFile(Settings& settings, const SharedString& path) {
    return vandra::readListFile(path, settings.hash != 0);
}

// Called once after the last cycle, in console runs too.
void RunSteps::releaseWebState() {
    WebMailSession::current().release();
}

int RunSteps::sendDriver(Settings& settings, Clients& clients) {
    if (settings.cgi) {
        // The documents and their folder stay until the send is over.
        WebUrlFetch documents;
        documents.run(settings, clients, WebMailSession::current().cgiDirectory.str(), std::cout,
                      std::cerr);
        return runWebMailSend(settings, clients, std::cout, std::cerr);
    }
    return runSend(settings, clients);
}

int RunSteps::receiveDriver(Settings& settings, Clients& clients) {
    // auth alone is enough for web mail here, while sendDriver looks only at cgi.
    if (settings.cgi || settings.auth) return runWebMail(settings, clients);
    return runReceive(settings, clients);
}

}  // namespace vandra
