// runReceive: one run of the receive driver inside the test process, started
// as the command line starts it: the options go through the option parser
// (the pre-scanned "-host:" and "-port:" are the caller's to set on the
// settings), standard input is empty, and the exit code, standard output and
// standard error are kept.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/OptionParser.h"
#include "receive/ReceiveDriver.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra::test {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// prepare runs after the options, before the driver: for the host, the port
// and anything else the options cannot say.
inline Outcome runReceive(const std::vector<std::string>& options,
                          const std::function<void(Settings&, Clients&)>& prepare) {
    Settings settings;
    Clients clients("");
    OptionParser parser(settings, clients);
    for (const std::string& option : options) parser.apply(option);
    prepare(settings, clients);
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    ReceiveDriver driver(settings, clients, out, err, in);
    const int code = driver.run();
    return {code, out.str(), err.str()};
}

}  // namespace vandra::test
