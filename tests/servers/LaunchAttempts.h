// launchInAttempts: starts a harness server again after a failed launch, a
// bounded number of times. A port chosen free may be taken by another program
// before the server binds it; a second launch picks new ports.
#pragma once

#include <functional>
#include <string>

#include "ServerProcess.h"

namespace vandra::test {

constexpr int kLaunchAttempts = 3;

// True when a server that switches users may be started: the test program
// runs as root (else error is notRoot) and the server's program is
// executable (else error names it and the script that installs it).
bool mayLaunch(const std::string& program, const std::string& notRoot,
               const std::string& installScript, std::string& error);

// Calls launch up to kLaunchAttempts times, stopping process after each
// failure. False, with error "NAME did not start (3 attempts): LAST", when no
// launch succeeded.
bool launchInAttempts(const std::string& name, ServerProcess& process,
                      const std::function<bool(std::string&)>& launch, std::string& error);

}  // namespace vandra::test
