#include "LaunchAttempts.h"

namespace vandra::test {

bool launchInAttempts(const std::string& name, ServerProcess& process,
                      const std::function<bool(std::string&)>& launch, std::string& error) {
    std::string lastError;
    for (int attempt = 1; attempt <= kLaunchAttempts; ++attempt) {
        if (launch(lastError)) return true;
        process.stop();
    }
    error = name + " did not start (" + std::to_string(kLaunchAttempts) +
            " attempts): " + lastError;
    return false;
}

}  // namespace vandra::test
