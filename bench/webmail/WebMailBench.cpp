// The web mail's list page of a 1,000-message IMAP folder through Apache on
// loopback, from request to last byte, beside Python's imaplib fetching the
// same 1,000 header blocks in one FETCH from the same Dovecot in the same
// run; and the peak memory of the CGI process (the program run as Apache
// runs it, with the same environment and words, its maximum resident size
// taken by wait4); and a sorted page, whose headers come from one FETCH of
// its UID set, whose bytes must be those of the same page from its range. Needs root (the servers of the test harness).
//
//   build/bench/WebMailBench [RUNS] [MESSAGES]
// Goals: within 3 times the imaplib fetch; peak memory under 16 MiB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "servers/ApacheServer.h"
#include "servers/DovecotServer.h"
#include "servers/NumberedFolder.h"
#include "servers/ServerFiles.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

using namespace vandra::test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// GET to 127.0.0.1; the bytes of the response (read to the server's close).
std::size_t fetch(std::uint16_t port, const std::string& target, std::string* body = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    // With HTTP/1.0 and no keep-alive the server closes the connection after the response, which
    // is the end the receive loop waits for. The reply also comes without chunk framing, so the
    // stored bytes can be compared as a page.
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Counts the response header as well as the body. A failed connection returned 0 above, and a
    // receive error ends the loop like a close, with what had arrived until then.
    std::size_t total = 0;
    char block[65536];
    for (ssize_t n; (n = ::recv(fd, block, sizeof block, 0)) > 0;) {
        total += static_cast<std::size_t>(n);
        if (body) body->append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::string error;
    const auto dovecot = dovecotWithNumberedFolder(count, error);
    if (!dovecot) {
        std::cerr << error << "\n";
        return 1;
    }
    const MailUser user = dovecot->alice();
    TempDir work;
    std::filesystem::permissions(work.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const auto cgiDirectory = work.path() / "cgi";
    if (!ServerFiles::makeDirectory(cgiDirectory, "www-data", "", 0700, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    ApacheOptions options;
    options.cgiProgram = vandraBinary();
    options.cgiEnvironment = {{"VANDRA_PATH", cgiDirectory.string()}};
    auto apache = ApacheServer::start(options, error);
    if (!apache) {
        std::cerr << "Apache: " << error << "\n";
        return 1;
    }
    const auto cgiBin = apache->directory() / "cgi-bin";
    ServerFiles::write(cgiBin / "vandra.txt",
                       "HOST 127.0.0.1\nIMAP_PORT " + std::to_string(dovecot->imapPort()) + "\n",
                       0644, error);
    const std::string words =
        "-cgi:-config&-imap&-user:" + user.name + "&-pass:" + user.password + "&-html&-br";
    const std::string target = "/cgi-bin/vandra?" + words;

    std::string page;
    fetch(apache->httpPort(), target, &page);  // warms the caches
    if (page.find("There are " + std::to_string(count) + " messages waiting") ==
        std::string::npos) {
        std::cerr << "unexpected page:\n" << page.substr(0, 2000) << "\n";
        return 1;
    }
    std::vector<double> pageTimes;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        bytes = fetch(apache->httpPort(), target);
        pageTimes.push_back(seconds(Clock::now() - start));
    }
    // The first page in arrival order, from its range and then from the
    // site's SORT ARRIVAL, which fetches the page's UID set instead: the rows
    // must be the same bytes.
    const std::string oneByOne = target + "&-order:arrival_up";
    page.clear();
    fetch(apache->httpPort(), oneByOne, &page);
    ServerFiles::write(cgiBin / "vandra.txt",
                       "HOST 127.0.0.1\nIMAP_PORT " + std::to_string(dovecot->imapPort()) +
                           "\nSORT ARRIVAL\n",
                       0644, error);
    std::string single;
    fetch(apache->httpPort(), oneByOne, &single);
    const auto withoutTime = [](std::string text) {
        // The response header (its Date) and the time of day on the page.
        text.erase(0, text.find("\r\n\r\n"));
        const std::string cell = "<th align=right halign=right>";
        const std::size_t at = text.find(cell);
        if (at != std::string::npos) text.erase(at + cell.size(), 24);
        return text;
    };
    const bool samePage = withoutTime(page) == withoutTime(single);
    if (!samePage) {
        const std::string a = withoutTime(page);
        const std::string b = withoutTime(single);
        std::size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        const std::size_t from = at < 200 ? 0 : at - 200;
        std::cerr << "the pages differ at byte " << at << " (" << a.size() << " and " << b.size()
                  << " bytes):\n"
                  << a.substr(from, 400) << "\n----\n"
                  << b.substr(from, 400) << "\n";
    }
    std::vector<double> singleTimes;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        fetch(apache->httpPort(), oneByOne);
        singleTimes.push_back(seconds(Clock::now() - start));
    }

    // Python's imaplib, one FETCH of every header block.
    const std::string python =
        "import imaplib,sys,time\n"
        "best_all=best_fetch=1e9\n"
        "for _ in range(int(sys.argv[4])):\n"
        "    t0=time.perf_counter()\n"
        "    m=imaplib.IMAP4('127.0.0.1',int(sys.argv[1])); m.login(sys.argv[2],sys.argv[3])\n"
        "    m.select('INBOX',readonly=True)\n"
        "    t1=time.perf_counter()\n"
        "    typ,data=m.fetch('1:*','(BODY.PEEK[HEADER])')\n"
        "    t2=time.perf_counter()\n"
        "    m.logout(); t3=time.perf_counter()\n"
        "    assert sum(1 for d in data if isinstance(d,tuple))==int(sys.argv[5])\n"
        "    best_all=min(best_all,t3-t0); best_fetch=min(best_fetch,t2-t1)\n"
        "print(best_fetch,best_all)\n";
    TempDir scripts;
    const std::string script = scripts.write("fetch.py", python);
    const std::string command = "python3 '" + script + "' " + std::to_string(dovecot->imapPort()) +
                                " " + user.name + " " + user.password + " " + std::to_string(runs) +
                                " " + std::to_string(count);
    double fetchOnly = 0, fetchAll = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %lf", &fetchOnly, &fetchAll) != 2) fetchOnly = fetchAll = 0;
        ::pclose(pipe);
    }

    // The CGI process itself, as Apache starts it: its peak resident memory.
    long peakKiB = 0;
    const auto cgiStart = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(cgiBin.c_str()) != 0) _exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::setenv("VANDRA_PATH", cgiDirectory.c_str(), 1);
        ::setenv("REQUEST_METHOD", "GET", 1);
        ::setenv("QUERY_STRING", words.c_str(), 1);
        // The server passes the words shell-escaped ("\&").
        std::string escaped;
        for (const char c : words) {
            if (c == '&') escaped += '\\';
            escaped += c;
        }
        const std::string binary = vandraBinary();
        ::execl(binary.c_str(), "vandra", escaped.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double cgiWall = seconds(Clock::now() - cgiStart);
    const double cgiCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                          usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    peakKiB = usage.ru_maxrss;

    std::sort(pageTimes.begin(), pageTimes.end());
    std::sort(singleTimes.begin(), singleTimes.end());
    std::printf(
        "list page of %d IMAP messages through Apache: best %.3f s, worst %.3f s "
        "(%zu bytes, %d runs)\n",
        count, pageTimes.front(), pageTimes.back(), bytes, runs);
    std::printf(
        "the same page sorted (one FETCH of its UID set): best %.3f s, worst %.3f s; "
        "same page bytes: %s\n",
        singleTimes.front(), singleTimes.back(), samePage ? "yes" : "NO");
    std::printf(
        "imaplib, one FETCH of %d header blocks: %.3f s (with connect, login, select, "
        "logout: %.3f s), best of %d\n",
        count, fetchOnly, fetchAll, runs);
    if (fetchOnly > 0) {
        std::printf(
            "ratio page / imaplib FETCH: %.2f (goal: at most 3); page / whole imaplib "
            "session: %.2f\n",
            pageTimes.front() / fetchOnly, pageTimes.front() / fetchAll);
    }
    std::printf("peak resident memory of the CGI process: %.1f MiB (goal: under 16), exit %d\n",
                peakKiB / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("the CGI process alone (output to /dev/null): %.3f s, CPU %.3f s\n", cgiWall,
                cgiCpu);
    return 0;
}
