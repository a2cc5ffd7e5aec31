#include <csignal>

#include "app/Program.h"

// A file size limit (ulimit -f) makes a write fail with "File too large"
// instead of ending the run by its signal.
int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    return vandra::Program::main(argc, argv);
}
