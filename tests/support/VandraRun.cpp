/*
 * Runs a program with its three standard streams on pipes and collects what it prints. run() puts
 * the vandra binary in front of the arguments and leaves the rest to runProgram(), which forks,
 * feeds the input and reads both outputs in one poll loop, then reaps the child for its exit code.
 */
#include "VandraRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ExecArguments.h"

extern char** environ;

namespace vandra::test {

std::string vandraBinary() { return VANDRA_BINARY; }
std::string sourceDir() { return VANDRA_SOURCE_DIR; }

VandraRun& VandraRun::env(const std::string& name, const std::string& value) {
    env_[name] = value;
    return *this;
}

VandraRun& VandraRun::input(std::string text) {
    input_ = std::move(text);
    return *this;
}

VandraRun& VandraRun::deadline(std::chrono::milliseconds limit) {
    deadline_ = limit;
    return *this;
}

RunResult VandraRun::run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{vandraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

namespace {

// Owns both ends of a pipe. An end that is closed or was never opened is -1, so closeEnd() may be
// called again, as the destructor does.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

RunResult VandraRun::runProgram(const std::vector<std::string>& argv) const {
    RunResult result;
    Pipe in, out, err;

    const ExecArguments exec(argv, env_);

    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // A session of its own, without a controlling terminal, as under
        // cron: nothing the child asks can wait for the terminal of whoever
        // runs the tests.
        setsid();
        // The copies on 0 to 2 lose close-on-exec and stay open in the program; the original ends
        // close at execve.
        dup2(in.fd[0], 0);
        dup2(out.fd[1], 1);
        dup2(err.fd[1], 2);
        // A directory that cannot be entered shows as exit code 126, a program that cannot be
        // started as 127.
        if (chdir(dir_.path().c_str()) != 0) _exit(126);
        execve(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    // While the parent held these copies, reading the outputs would never come to an end.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    // A child that exits without reading its input must give a write error here, not a signal that
    // ends the test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    if (input_.empty()) in.closeEnd(1);
    const auto stopAt = std::chrono::steady_clock::now() + deadline_;
    char chunk[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            stopAt - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // The positions are fixed: 0 is the output, 1 the error output, 2 the input. poll()
        // ignores an end that is already -1.
        pollfd fds[3];
        int n = 0;
        fds[n++] = {out.fd[0], POLLIN, 0};
        fds[n++] = {err.fd[0], POLLIN, 0};
        fds[n++] = {in.fd[1], POLLOUT, 0};
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // At end of file poll() may report POLLHUP without POLLIN; the read then returns 0 and
            // closes the end, which lets the loop finish.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
            } else {
                (i == 0 ? out : err).closeEnd(0);
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(in.fd[1], input_.data() + written, input_.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put <= 0 || written == input_.size()) in.closeEnd(1);
        }
    }
    int status = 0;
    // Also reaps a child killed at the deadline, whose exitCode stays -1.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace vandra::test
