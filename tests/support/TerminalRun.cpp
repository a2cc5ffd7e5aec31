/*
 * Starts the binary on a new pseudo-terminal and plays the person at it. The setters collect the
 * settings and run() uses them: it forks, then loops over the terminal and the pipes, collecting
 * output, feeding input and reacting once to the prompt, until the child ends or the deadline
 * passes.
 */
#include "TerminalRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "ExecArguments.h"
#include "VandraRun.h"

extern char** environ;

namespace vandra::test {

TerminalRun& TerminalRun::streamsOnTerminal(bool in, bool out, bool err) {
    inOnTerminal_ = in;
    outOnTerminal_ = out;
    errOnTerminal_ = err;
    return *this;
}

TerminalRun& TerminalRun::input(std::string text) {
    input_ = std::move(text);
    return *this;
}

TerminalRun& TerminalRun::env(const std::string& name, const std::string& value) {
    env_[name] = value;
    return *this;
}

TerminalRun& TerminalRun::answer(std::string prompt, std::string text) {
    prompt_ = std::move(prompt);
    typed_ = std::move(text);
    return *this;
}

// Shares prompt_ with answer(), so the later call's prompt counts. Once a signal is set, run()
// sends it and types nothing.
TerminalRun& TerminalRun::signalAt(std::string prompt, int signal) {
    prompt_ = std::move(prompt);
    signal_ = signal;
    return *this;
}

TerminalRun& TerminalRun::deadline(std::chrono::milliseconds limit) {
    deadline_ = limit;
    return *this;
}

TerminalRun& TerminalRun::withoutTerminal() {
    controlling_ = false;
    return streamsOnTerminal(false, false, false);
}

namespace {

// The -1 left behind makes a second close do nothing and makes poll() skip the entry.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there without waiting; false at the end or on an error.
bool drain(int fd, std::string& into) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
            continue;
        }
        // No data for now counts as still open; end of file (0 bytes) and other errors return
        // false.
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

}  // namespace

TerminalResult TerminalRun::run(const std::vector<std::string>& args) const {
    TerminalResult result;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }

    std::vector<std::string> argv{vandraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Prepared before the fork, so that the child has little left to do but system calls.
    const ExecArguments exec(argv, env_);

    const pid_t pid = fork();
    if (pid < 0) return result;
    // The child needs a new session before it can take the slave as its controlling terminal. The
    // copies dup2 makes are not close-on-exec, so streams 0 to 2 survive execve while the original
    // pipe ends close.
    if (pid == 0) {
        ::setsid();
        if (controlling_) ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(inOnTerminal_ ? slave : in[0], 0);
        ::dup2(outOnTerminal_ ? slave : out[1], 1);
        ::dup2(errOnTerminal_ ? slave : err[1], 2);
        ::close(master);
        ::close(slave);
        if (::chdir(dir_.path().c_str()) != 0) _exit(126);
        ::execve(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends, or the output pipes would never reach
    // end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    // With nothing to feed, a piped standard input is at end of file from the start.
    if (inOnTerminal_ || input_.empty()) closeFd(in[1]);
    for (const int fd : {master, out[0], err[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    bool prompted = prompt_.empty();
    int status = 0;
    bool ended = false;
    const auto stopAt = std::chrono::steady_clock::now() + deadline_;
    while (!ended) {
        if (std::chrono::steady_clock::now() > stopAt) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        // The short wait of 20 ms lets the loop also notice the child's exit and the deadline,
        // which wake no descriptor.
        pollfd fds[] = {
            {master, POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        ::poll(fds, 4, 20);
        drain(master, result.terminal);
        if (out[0] >= 0 && !drain(out[0], result.out)) closeFd(out[0]);
        if (err[0] >= 0 && !drain(err[0], result.err)) closeFd(err[0]);
        if (in[1] >= 0 && written < input_.size()) {
            const ssize_t put = ::write(in[1], input_.data() + written, input_.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN) || written == input_.size()) closeFd(in[1]);
        }
        // Searches all the terminal text so far, so a prompt that arrives in two reads is still
        // found.
        if (!prompted && result.terminal.find(prompt_) != std::string::npos) {
            prompted = true;
            if (signal_ != 0) {
                ::kill(pid, signal_);
            } else {
                (void)!::write(master, typed_.data(), typed_.size());
            }
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // Output written between the last read and the exit is still in the terminal and the pipes;
    // the pipes are read to end of file.
    if (ended) {
        drain(master, result.terminal);
        while (out[0] >= 0 && drain(out[0], result.out)) ::usleep(1000);
        while (err[0] >= 0 && drain(err[0], result.err)) ::usleep(1000);
    }
    // A child killed at the deadline has no exit status, so exitCode stays -1 and signal is
    // SIGKILL.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    termios after{};
    // The terminal's settings can still be read after the child has gone because the parent kept
    // the slave open.
    result.echoOn = ::tcgetattr(slave, &after) == 0 && (after.c_lflag & ECHO) != 0;
    for (int* fd : {&master, &slave, &in[1], &out[0], &err[0]}) closeFd(*fd);
    return result;
}

}  // namespace vandra::test
