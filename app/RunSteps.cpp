#include "app/RunSteps.h"

#include <iostream>

namespace vandra {

// Steps whose subsystems are not part of this build say so instead of failing
// silently.

bool RunSteps::decodeCgiRequest(Settings&, Clients&, int, char**) {
    std::cerr << "Could not serve the web request: the web mail is not available" << std::endl;
    return false;
}

SharedString RunSteps::systemNameServer() { return SharedString(); }

void RunSteps::readFormPost(Settings&, Clients&) {}

void RunSteps::directoryLookup(Settings&) {
    std::cerr << "WARNING: directory lookup is not available" << std::endl;
}

void RunSteps::utilities(Settings&) {}

void RunSteps::readAliasFile(Settings&) {}

SharedString RunSteps::readListFile(Settings&, const SharedString&) { return SharedString(); }

void RunSteps::releaseWebState() {}

int RunSteps::sendDriver(Settings&, Clients&) {
    std::cerr << "Could not send: sending is not available" << std::endl;
    return 1;
}

int RunSteps::receiveDriver(Settings&, Clients&) {
    std::cerr << "Could not read mail: reading is not available" << std::endl;
    return 1;
}

}  // namespace vandra
