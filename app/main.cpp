#include <csignal>

#include "app/Program.h"
#include "base/CleanupList.h"

// A file size limit (ulimit -f) makes a write fail with "File too large"
// instead of ending the run by its signal. TERM, INT and HUP remove the
// run's temporary files before it ends.
int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    vandra::CleanupList::installSignalHandlers();
    return vandra::Program::main(argc, argv);
}
