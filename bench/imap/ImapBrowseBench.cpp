// Browsing a 10,000-message IMAP folder ("-br", "-sort:SUBJECT -br" and
// "-search:ALL -br") from the test harness's Dovecot on loopback, each a
// whole run of the program (connect, log in, select, fetch the headers,
// print), beside Python's imaplib fetching every header block in one UID
// FETCH in its own whole session, in the same run. With a second program
// given (another build), it runs the same commands and its output must be
// the same bytes. Needs root (the servers of the test harness).
//
//   build/bench/ImapBrowseBench [RUNS] [MESSAGES] [OTHER_VANDRA]
// Shows the median of RUNS runs (default 5) after one to warm the caches.
// Goal: every row within 1.5 times the imaplib session.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "servers/DovecotServer.h"
#include "servers/NumberedFolder.h"
#include "support/ChildUsage.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

using namespace vandra::test;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n == 0 ? 0 : n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Runs binary with args, its standard output into outFile: the wall time in
// seconds, or -1 when it did not exit with 0; its CPU time into cpu.
double run(const std::string& binary, const std::vector<std::string>& args,
           const std::string& outFile, double& cpu) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0) _exit(127);
        ::dup2(out, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>("vandra")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        _exit(127);
    }
    const ChildUsage usage = ChildUsage::waitFor(child, start);
    cpu = usage.cpu();
    return usage.exitCode == 0 ? usage.wall : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::string other = argc > 3 ? argv[3] : "";
    std::string error;
    const auto dovecot = dovecotWithNumberedFolder(count, error);
    if (!dovecot) {
        std::cerr << error << "\n";
        return 1;
    }
    const MailUser user = dovecot->alice();
    const std::vector<std::string> login{"-imap", "-host:127.0.0.1",
                                         "-port:" + std::to_string(dovecot->imapPort()),
                                         "-user:" + user.name, "-pass:" + user.password};
    struct Mode {
        const char* name;
        std::vector<std::string> options;
    };
    const Mode modes[] = {
        {"-br", {"-br"}},
        {"-sort:SUBJECT -br", {"-sort:SUBJECT", "-br"}},
        {"-search:ALL -br", {"-search:ALL", "-br"}},
    };
    TempDir work;

    // Python's imaplib: connect, log in, select, one UID FETCH of every
    // header block, log out.
    const std::string python =
        "import imaplib,sys,time\n"
        "whole=[];fetch=[]\n"
        "for _ in range(int(sys.argv[4])+1):\n"
        "    t0=time.perf_counter()\n"
        "    m=imaplib.IMAP4('127.0.0.1',int(sys.argv[1])); m.login(sys.argv[2],sys.argv[3])\n"
        "    m.select('INBOX',readonly=True)\n"
        "    t1=time.perf_counter()\n"
        "    typ,data=m.uid('FETCH','1:*','(UID FLAGS BODY.PEEK[HEADER])')\n"
        "    t2=time.perf_counter()\n"
        "    m.logout(); t3=time.perf_counter()\n"
        "    assert sum(1 for d in data if isinstance(d,tuple))==int(sys.argv[5])\n"
        "    whole.append(t3-t0); fetch.append(t2-t1)\n"
        "whole=sorted(whole[1:]); fetch=sorted(fetch[1:])\n"
        "print(fetch[len(fetch)//2], whole[len(whole)//2])\n";
    const std::string script = work.write("fetch.py", python);
    const std::string command = "python3 '" + script + "' " + std::to_string(dovecot->imapPort()) +
                                " " + user.name + " " + user.password + " " + std::to_string(runs) +
                                " " + std::to_string(count);
    double imaplibFetch = 0, imaplibWhole = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %lf", &imaplibFetch, &imaplibWhole) != 2)
            imaplibFetch = imaplibWhole = 0;
        ::pclose(pipe);
    }
    std::printf("%d messages, median of %d runs\n", count, runs);
    std::printf("imaplib, one UID FETCH of every header block: %.3f s; its whole session %.3f s\n",
                imaplibFetch, imaplibWhole);

    const std::vector<std::pair<std::string, std::string>> programs =
        other.empty() ? std::vector<std::pair<std::string, std::string>>{{"vandra", vandraBinary()}}
                      : std::vector<std::pair<std::string, std::string>>{{"vandra", vandraBinary()},
                                                                         {"other", other}};
    bool failed = false;
    for (const Mode& mode : modes) {
        std::vector<std::string> args = login;
        args.insert(args.end(), mode.options.begin(), mode.options.end());
        std::string firstOutput;
        for (const auto& [label, binary] : programs) {
            const std::string out = work.file(label + ".out");
            std::vector<double> times, cpus;
            for (int i = 0; i <= runs; ++i) {
                double cpu = 0;
                const double took = run(binary, args, out, cpu);
                if (took < 0) {
                    std::cerr << label << " " << mode.name << " failed\n";
                    return 1;
                }
                if (i > 0) {
                    times.push_back(took);
                    cpus.push_back(cpu);
                }
            }
            const std::string output = work.read(label + ".out");
            const bool whole =
                output.find("There are " + std::to_string(count) + " messages waiting") == 0;
            std::string same;
            if (firstOutput.empty()) {
                firstOutput = output;
            } else {
                same = output == firstOutput ? ", same output: yes" : ", same output: NO";
                failed = failed || output != firstOutput;
            }
            const double m = median(times);
            std::printf(
                "%-6s %-18s %.3f s, CPU %.3f s (%zu bytes of output%s%s), %.2fx the imaplib "
                "session\n",
                label.c_str(), mode.name, m, median(cpus), output.size(),
                whole ? "" : ", CUT SHORT", same.c_str(), imaplibWhole > 0 ? m / imaplibWhole : 0);
        }
    }
    return failed ? 1 : 0;
}
