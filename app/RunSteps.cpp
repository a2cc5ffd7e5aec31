#include "app/RunSteps.h"

#include <iostream>

#include "app/DirectoryLookup.h"
#include "app/Utilities.h"
#include "net/DnsResolver.h"
#include "receive/ReceiveDriver.h"
#include "send/AddressListFile.h"
#include "send/AliasTable.h"
#include "send/SendDriver.h"

namespace vandra {

// Steps whose subsystems are not part of this build say so instead of failing
// silently.

bool RunSteps::decodeCgiRequest(Settings&, Clients&, int, char**) {
    std::cerr << "Could not serve the web request: the web mail is not available" << std::endl;
    return false;
}

SharedString RunSteps::systemNameServer() {
    SharedString first;
    SharedString second;
    readSystemNameServers(first, second);
    return first;
}

void RunSteps::readFormPost(Settings&, Clients&) {}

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

void RunSteps::releaseWebState() {}

int RunSteps::sendDriver(Settings& settings, Clients& clients) {
    return runSend(settings, clients);
}

int RunSteps::receiveDriver(Settings& settings, Clients& clients) {
    return runReceive(settings, clients);
}

}  // namespace vandra
