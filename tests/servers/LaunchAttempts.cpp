/*
 * Guards and repeats server starts: one function checks the effective user and the program's
 * execute permission, the other runs a launch callback until it succeeds or the attempts are used
 * up.
 */
#include "LaunchAttempts.h"

#include <unistd.h>

namespace vandra::test {

bool mayLaunch(const std::string& program, const std::string& notRoot,
               const std::string& installScript, std::string& error) {
    if (::geteuid() != 0) {
        error = notRoot;
        return false;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        error = program + " is missing: run " + installScript;
        return false;
    }
    return true;
}

bool launchInAttempts(const std::string& name, ServerProcess& process,
                      const std::function<bool(std::string&)>& launch, std::string& error) {
    std::string lastError;
    for (int attempt = 1; attempt <= kLaunchAttempts; ++attempt) {
        if (launch(lastError)) return true;
        // This runs after the last failed attempt too, and lastError then holds that attempt's
        // reason.
        process.stop();
    }
    error = name + " did not start (" + std::to_string(kLaunchAttempts) +
            " attempts): " + lastError;
    return false;
}

}  // namespace vandra::test
