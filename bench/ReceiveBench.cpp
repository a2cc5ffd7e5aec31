// The program's run sequence with the receive driver as its reading step: the
// reader that bench/receive-bench measures when the installed entry point does
// not route reading runs to the driver. Takes the same options as vandra.
//
//   ReceiveBench -mail -host:message.eml -extract:parts -q
#include "app/Program.h"
#include "app/RunSteps.h"
#include "receive/ReceiveDriver.h"

namespace {

class ReadingSteps : public vandra::RunSteps {
public:
    int receiveDriver(vandra::Settings& settings, vandra::Clients& clients) override {
        return vandra::runReceive(settings, clients);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ReadingSteps steps;
    vandra::Program program(argc, argv, steps);
    return program.run();
}
