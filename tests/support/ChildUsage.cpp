#include "ChildUsage.h"

#include <sys/resource.h>
#include <sys/wait.h>

namespace vandra::test {

ChildUsage ChildUsage::waitFor(pid_t child, std::chrono::steady_clock::time_point start) {
    ChildUsage result;
    int status = 0;
    rusage usage{};
    result.waited = child > 0 && ::wait4(child, &status, 0, &usage) == child;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.waited) return result;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.user = seconds(usage.ru_utime);
    result.system = seconds(usage.ru_stime);
    result.peakKiB = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vandra::test
