#include "base/Terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/WriteAll.h"

namespace vandra {

namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];

// What a signal handler needs to put the echo back: only set while a line is read.
volatile sig_atomic_t echoSaved = 0;
int echoDescriptor = -1;
termios echoState{};
struct sigaction previousActions[kSignalCount];

void restoreAndPassOn(int signal) {
    if (echoSaved != 0) {
        ::tcsetattr(echoDescriptor, TCSANOW, &echoState);
        echoSaved = 0;
    }
    static const char lineEnd = '\n';
    if (echoDescriptor >= 0) (void)!::write(echoDescriptor, &lineEnd, 1);
    for (int i = 0; i < kSignalCount; ++i) {
        if (kRestoringSignals[i] != signal) continue;
        const struct sigaction& previous = previousActions[i];
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            if ((previous.sa_flags & SA_SIGINFO) == 0) previous.sa_handler(signal);
        }
        if (previous.sa_handler == SIG_IGN) return;
    }
    // The handler before did not end the run, or there was none: the default action does.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The terminal's echo off for the lifetime of the object, with the signal
// handlers that put it back.
class EchoOff {
public:
    explicit EchoOff(int descriptor) {
        if (::tcgetattr(descriptor, &echoState) != 0) return;
        echoDescriptor = descriptor;
        struct sigaction action {};
        action.sa_handler = restoreAndPassOn;
        sigemptyset(&action.sa_mask);
        for (const int signal : kRestoringSignals) sigaddset(&action.sa_mask, signal);
        for (int i = 0; i < kSignalCount; ++i) {
            ::sigaction(kRestoringSignals[i], nullptr, &previousActions[i]);
            // A signal the caller ignores (nohup, a background job) stays ignored.
            if (previousActions[i].sa_handler == SIG_IGN) continue;
            ::sigaction(kRestoringSignals[i], &action, nullptr);
        }
        termios quiet = echoState;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        echoSaved = 1;
        if (::tcsetattr(descriptor, TCSAFLUSH, &quiet) != 0) echoSaved = 0;
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        if (echoSaved != 0) ::tcsetattr(echoDescriptor, TCSAFLUSH, &echoState);
        echoSaved = 0;
        for (int i = 0; i < kSignalCount; ++i) {
            if (previousActions[i].sa_handler == SIG_IGN) continue;
            ::sigaction(kRestoringSignals[i], &previousActions[i], nullptr);
        }
        echoDescriptor = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

// Closes the terminal descriptor when the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool Terminal::isTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

int Terminal::readSecret(const char* prompt, std::string& line) {
    line.clear();
    const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) return 0;
    int result = 1;
    {
        // The echo goes off before the prompt shows: what is typed after it is never echoed,
        // and never flushed away by the switch.
        const EchoOff echoOff(tty.get());
        if (!writeAll(tty.get(), prompt)) return -errno;
        for (;;) {
            char c = 0;
            const ssize_t got = ::read(tty.get(), &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = -errno;
                break;
            }
            if (got == 0 || c == '\n') break;
            if (line.size() < kMaxSecret) line += c;
        }
    }
    // The typed line end was not echoed: end the prompt's line.
    writeAll(tty.get(), "\n");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (result < 0) line.clear();
    return result;
}

}  // namespace vandra
