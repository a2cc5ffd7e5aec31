#include "ServerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kKillWait = std::chrono::seconds(2);

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Forks and execs argv in a new session. Everything the child needs is
// prepared before fork: the test program may have other threads (scripted
// peers), so the child calls only async-signal-safe functions.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
            std::string& error) {
    if (argv.empty()) {
        error = "no program given";
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        error = "cannot open " + logFile.string() + ": " + std::strerror(errno);
        return -1;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
        error = std::string("cannot open /dev/null: ") + std::strerror(errno);
        ::close(log);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(null, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(args[0], args.data());
        static const char failed[] = "harness: exec failed\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(log);
    ::close(null);
    if (pid < 0) {
        error = std::string("fork failed: ") + std::strerror(forkErrno);
        return -1;
    }
    return pid;
}

// The watchdog: waits for end of file on `pipe`, then ends the group `group`.
// It runs between fork and _exit only, so it uses async-signal-safe calls. A
// session of its own keeps it out of reach of whatever ends the test
// program's process group (a terminal's ^C, CTest's time-out).
[[noreturn]] void watch(int pipe, pid_t group) {
    ::setsid();
    if (pipe > 0) ::close_range(0, static_cast<unsigned>(pipe) - 1, 0);
    ::close_range(static_cast<unsigned>(pipe) + 1, ~0U, 0);
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(pipe, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::kill(-group, SIGTERM);
    const timespec pause{1, 0};
    ::nanosleep(&pause, nullptr);
    ::kill(-group, SIGKILL);
    ::_exit(0);
}

pid_t startWatchdog(pid_t group, int& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) watch(ends[0], group);
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return -1;
    }
    writeEnd = ends[1];
    return pid;
}

// True while some process of the group is alive. Zombies do not count: after
// the leader has ended, its children are reparented and reaped by someone else,
// which may take a moment.
bool groupAlive(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return ::kill(-group, 0) == 0;
    bool alive = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream statFile(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (!(fields >> state >> ppid >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

}  // namespace

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::start(const std::vector<std::string>& argv,
                          const std::filesystem::path& logFile, std::string& error) {
    if (pid_ > 0 && !stop()) {
        error = "the previous server process did not end";
        return false;
    }
    pid_ = spawn(argv, logFile, error);
    reaped_ = pid_ <= 0;
    endedHow_.clear();
    if (pid_ <= 0) return false;
    watchdog_ = startWatchdog(pid_, watchdogPipe_);
    if (watchdog_ <= 0) {
        error = std::string("cannot start the watchdog: ") + std::strerror(errno);
        stop();
        return false;
    }
    return true;
}

void ServerProcess::endWatchdog() {
    if (watchdog_ > 0) {
        ::kill(watchdog_, SIGKILL);
        ::waitpid(watchdog_, nullptr, 0);
    }
    if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
    watchdog_ = -1;
    watchdogPipe_ = -1;
}

bool ServerProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        reaped_ = true;
        endedHow_ = done == pid_ ? describeStatus(status) : "ended";
        return false;
    }
    return true;
}

bool ServerProcess::stop(std::chrono::milliseconds grace) {
    // Killed first: it must not signal the group id after we are done with it.
    endWatchdog();
    if (pid_ <= 0) return true;
    const auto finished = [this] {
        running();
        return reaped_ && !groupAlive(pid_);
    };
    // The group id is the server's pid: it only names the server's own
    // processes while one of them is alive, which finished() has just said.
    const auto signalAndWait = [this, &finished](int signal, std::chrono::milliseconds limit) {
        ::kill(-pid_, signal);
        if (!reaped_) ::kill(pid_, signal);
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (finished()) return true;
            std::this_thread::sleep_for(kPoll);
        }
        return false;
    };
    if (finished() || signalAndWait(SIGTERM, grace) || signalAndWait(SIGKILL, kKillWait)) {
        pid_ = -1;
        return true;
    }
    return false;
}

int ServerProcess::run(const std::vector<std::string>& argv,
                       const std::filesystem::path& outputFile, std::chrono::milliseconds limit,
                       std::string& error) {
    const pid_t pid = spawn(argv, outputFile, error);
    if (pid <= 0) return -1;
    for (const auto deadline = Clock::now() + limit;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            error = argv[0] + " ended with " + describeStatus(status);
            return -1;
        }
        if (done < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    error = argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms";
    return -1;
}

std::string ServerProcess::tail(const std::filesystem::path& file, std::size_t lines) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(std::move(line));
        if (kept.size() > lines) kept.erase(kept.begin());
    }
    std::string text;
    for (const std::string& line : kept) text += "\n  | " + line;
    return text.empty() ? "\n  | (" + file.filename().string() + " is empty)" : text;
}

std::string ServerProcess::withinStartLimit() {
    return "within " + std::to_string(kStartLimit.count()) + " s";
}

}  // namespace vandra::test
