/*
 * Runs an INN news server (innd, with nnrpd for the readers) on a loopback port and a temporary
 * directory, so tests can post and read real articles. start() checks that a launch is possible,
 * lays out the directory once with setUp(), then lets launchInAttempts call launch(), which picks
 * a port, writes inn.conf and waits for the NNTP greeting. NewsServer::shared() keeps one server
 * in a static, stopped and timed at process exit. Almost every step reports failure as false or
 * null with the reason in an error string, so a step runs after the earlier ones succeeded.
 * article() reads a stored article back over NNTP.
 */
#include "NewsServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "LineClient.h"
#include "LaunchAttempts.h"
#include "LoopbackPorts.h"
#include "ServerFiles.h"
#include "StartedOnce.h"
#include "support/FileText.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kInnBin[] = "/usr/lib/news/bin";
constexpr auto kReadyLimit = ServerProcess::kStartLimit;
// Bounds each helper program (openssl, makedbz, ctlinnd), apart from the limit for innd's own
// start.
constexpr auto kToolLimit = 20s;

// Every path points into DIR; only the programs stay where the package put
// them. innd binds the one IPv4 address (an IPv6 "none" is refused). With no
// syslog here, errors land in DIR/log/errlog. nnrpd would refuse every reader
// ("400 load at N") while the load average is above 16, as it is on a busy
// test machine: no load limit.
const char kInnConf[] = R"(organization:   "vandra test"
pathhost:       news.example.test
domain:         example.test
fromhost:       example.test
server:         {{HOST}}
port:           {{PORT}}
bindaddress:    {{HOST}}
mta:            "/bin/true %s"
ovmethod:       tradindexed
hismethod:      hisv6
enableoverview: true
docnfsstat:     false
nnrpdloadlimit: 0
pathnews:       /usr/lib/news
pathbin:        /usr/lib/news/bin
pathcontrol:    /usr/lib/news/bin/control
pathfilter:     {{DIR}}/etc/filter
pathetc:        {{DIR}}/etc
pathdb:         {{DIR}}/db
pathrun:        {{DIR}}/run
pathlog:        {{DIR}}/log
pathhttp:       {{DIR}}/http
pathspool:      {{DIR}}/spool
patharticles:   {{DIR}}/spool/articles
pathoverview:   {{DIR}}/spool/overview
pathincoming:   {{DIR}}/spool/incoming
pathtmp:        {{DIR}}/spool/incoming/tmp
pathoutgoing:   {{DIR}}/spool/outgoing
patharchive:    {{DIR}}/spool/archive
)";

// Anyone may read; a user who passes ckpasswd may also post.
const char kReadersConf[] = R"(auth "all" {
    hosts: "*"
    auth: "ckpasswd -f {{DIR}}/db/newsusers"
    default: "anonymous"
}
access "read" {
    newsgroups: "*"
    access: "R"
}
access "post" {
    users: "*,!anonymous"
    newsgroups: "*"
    access: "RPA"
}
)";

// One line per group: name, highest article number, lowest, and a flag. High 0 with low 1 is an
// empty group. Flag "y" lets readers post, "n" does not, so tests post to the two local groups.
const char kActive[] = R"(control 0000000000 0000000001 n
control.cancel 0000000000 0000000001 n
junk 0000000000 0000000001 n
local.test 0000000000 0000000001 y
local.other 0000000000 0000000001 y
)";

// A crypt(3) hash of the password, as ckpasswd checks it.
bool hashPassword(const std::filesystem::path& dir, const std::string& password, std::string& hash,
                  std::string& error) {
    const std::filesystem::path out = dir / "passwd.out";
    if (ServerProcess::run({"/usr/bin/openssl", "passwd", "-6", password}, out, kToolLimit,
                           error) != 0) {
        error = "openssl passwd failed: " + error + ServerProcess::tail(out);
        return false;
    }
    // The hash becomes the end of a "name:hash" line in newsusers, so openssl's line end has to
    // go.
    hash = fileText(out);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::filesystem::remove(out);
    // "$6$" marks the SHA-512 crypt format that -6 asks for; other output is refused here rather
    // than surfacing later as a failed login.
    if (hash.rfind("$6$", 0) != 0) {
        error = "openssl passwd gave no hash: " + hash;
        return false;
    }
    return true;
}

// Every file below the directory goes to the news user, as innd and nnrpd
// run as that user.
bool giveToNews(const std::filesystem::path& dir, std::string& error) {
    // The directory itself needs its own call, as the iterator below yields what is in it but not
    // the directory it starts from.
    if (!ServerFiles::chown(dir, "news", "news", error)) return false;
    // Set when the directory cannot be opened. The loop then has nothing to visit, and the check
    // after it keeps that from passing as success.
    std::error_code failure;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, failure)) {
        if (!ServerFiles::chown(entry.path(), "news", "news", error)) return false;
    }
    if (failure) error = "cannot list " + dir.string() + ": " + failure.message();
    return !failure;
}

// True on a "200" greeting; otherwise seen says what the probe got instead.
bool greets(const std::string& host, std::uint16_t port, std::string& seen) {
    LineClient client(5s);
    std::string greeting;
    if (!client.connect(host, port)) {
        seen = "no connection";
        return false;
    }
    if (!client.readLine(greeting)) {
        seen = "connected, no greeting line";
        return false;
    }
    seen = "greeting \"" + greeting + "\"";
    // Code 200 means ready with posting allowed. A 201 or 400 greeting gives false, and seen keeps
    // its text for launch()'s timeout message.
    return greeting.rfind("200", 0) == 0;
}

struct Shared {
    StartedOnce<NewsServer> news;

    // Resets the server by hand instead of leaving it to the member's destructor, so that the time
    // innd takes to stop can be measured and printed. Prints nothing if no server was started.
    ~Shared() {
        if (!news.server) return;
        const auto begin = Clock::now();
        news.server.reset();
        std::fprintf(stderr, "[servers] INN stopped in %lld ms\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)
                             .count()));
    }
};

// Built at the first call and destroyed at normal process exit, which is what stops the shared
// innd.
Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

std::unique_ptr<NewsServer> NewsServer::start(std::string& error) {
    if (!mayLaunch(std::string(kInnBin) + "/innd",
                   "the news server harness must run as root (innd switches to the news user)",
                   "scripts/install-news-server", error))
        return nullptr;
    // From here on, a failed return destroys the object, and its destructor calls stop().
    std::unique_ptr<NewsServer> server(new NewsServer());
    if (!server->setUp(error)) return nullptr;
    // Each attempt calls launch() anew, with another port lookup and a rewritten inn.conf, while
    // the directory from setUp() is kept.
    const bool launched = launchInAttempts(
        "innd", server->process_,
        [&server](std::string& why) { return server->launch(why); }, error);
    return launched ? std::move(server) : nullptr;
}

NewsServer* NewsServer::shared() {
    // The qualified name reaches the function in the unnamed namespace; a plain shared() would
    // name this member instead.
    return vandra::test::shared().news.get(
        "INN", [](std::string& problem) { return start(problem); },
        [](const NewsServer& news) {
            return "(NNTP " + std::to_string(news.port()) + ") in " + news.directory().string();
        });
}

const std::string& NewsServer::problem() {
    return vandra::test::shared().news.problem;
}

// Members are still alive in the destructor's body, so stop() can use dir_ for ctlinnd's output.
NewsServer::~NewsServer() {
    stop();
}

// Prepares all that does not depend on the port. Files are written first and handed to the news
// user at the end; inn.conf is left to launch().
bool NewsServer::setUp(std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    // innd's unix sockets live below DIR/run; their paths must stay within 108 bytes.
    if (dir.string().size() > 60) {
        // With 60 characters, "/run/" brings the path to 65, which leaves 42 for the socket's name
        // and one for the closing null byte.
        error = "temporary directory path too long for innd's sockets: " + dir.string();
        return false;
    }
    if (!ServerFiles::makeDirectory(dir, "", "", 0755, error) ||
        !ServerFiles::reachableByAll(dir, error))
        return false;
    // These match the path settings in kInnConf; a path changed there has to change here too.
    for (const char* sub :
         {"etc/filter", "db", "run", "log", "http", "spool/articles", "spool/overview",
          "spool/incoming/tmp", "spool/outgoing", "spool/archive"}) {
        if (!ServerFiles::makeDirectory(dir / sub, "", "", 0755, error)) return false;
    }
    // No PORT here: the template filled below uses DIR, and the port is not chosen until launch().
    const std::map<std::string, std::string> values = {{"DIR", dir.string()}, {"HOST", host_}};
    std::string aliceHash;
    std::string bobHash;
    if (!hashPassword(dir, alice_.password, aliceHash, error) ||
        !hashPassword(dir, bob_.password, bobHash, error))
        return false;
    const std::filesystem::path etc = dir / "etc";
    // Has to be DIR/db: kInnConf names that as pathdb, and kReadersConf looks for newsusers there.
    const std::filesystem::path db = historyDirectory();
    // No feeding peers: every client is a reader and gets an nnrpd.
    if (!ServerFiles::write(etc / "incoming.conf", "", 0644, error) ||
        !ServerFiles::write(etc / "newsfeeds", "ME:*::\n", 0644, error) ||
        !ServerFiles::write(etc / "storage.conf",
                            "method tradspool {\n    newsgroups: *\n    class: 0\n}\n", 0644,
                            error) ||
        !ServerFiles::write(etc / "readers.conf", ServerFiles::fill(kReadersConf, values), 0644,
                            error) ||
        !ServerFiles::write(etc / "expire.ctl", "", 0644, error) ||
        !ServerFiles::write(db / "active", kActive, 0644, error) ||
        !ServerFiles::write(db / "newsgroups",
                            "local.test\tvandra test group\nlocal.other\tsecond group\n", 0644,
                            error) ||
        !ServerFiles::write(db / "active.times", "", 0644, error) ||
        !ServerFiles::write(db / "history", "", 0644, error) ||
        !ServerFiles::write(db / "newsusers",
                            alice_.name + ":" + aliceHash + "\n" + bob_.name + ":" + bobHash + "\n",
                            0640, error))
        return false;
    // The package's own files that innd looks for, when they are there.
    for (const char* name : {"inn-secrets.conf", "moderators", "distributions"}) {
        // A file the package does not have leaves its error here, and the setup goes on without
        // it.
        std::error_code ignored;
        std::filesystem::copy_file(std::filesystem::path("/etc/news") / name, etc / name,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    // Comes last so that it covers everything written or copied above. newsusers has mode 0640,
    // closed to others, so ckpasswd, run for nnrpd as news, depends on this change of owner.
    for (const char* sub : {"etc", "db", "run", "log", "http", "spool"}) {
        if (!giveToNews(dir / sub, error)) return false;
    }
    return true;
}

// One launch attempt, which may follow a failed one: the port and inn.conf are new each time, the
// history database is made once.
bool NewsServer::launch(std::string& error) {
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(1, error);
    if (ports.size() != 1) return false;
    port_ = ports[0];
    const std::filesystem::path& dir = dir_.path();
    std::map<std::string, std::string> values = {
        {"DIR", dir.string()}, {"HOST", host_}, {"PORT", std::to_string(port_)}};
    // Written after setUp() gave the tree away, so this file needs its own change of owner. It
    // also has to exist before makedbz, which reads it through INNCONF.
    if (!ServerFiles::write(configFile(), ServerFiles::fill(kInnConf, values), 0644, error) ||
        !ServerFiles::chown(configFile(), "news", "news", error))
        return false;
    if (!historyMade_) {
        // The history database, made as the user who will write it.
        const std::filesystem::path out = dir / "makedbz.out";
        const std::filesystem::path db = historyDirectory();
        // After the script, sh takes "makedbz" as $0, the database directory as $1 and the config
        // file as $2. Passed this way, the paths are not parsed as shell text.
        if (ServerProcess::run(
                {"/usr/sbin/runuser", "-u", "news", "--", "/bin/sh", "-c",
                 "cd \"$1\" && INNCONF=\"$2\" exec " + std::string(kInnBin) + "/makedbz -i -o",
                 "makedbz", db.string(), configFile().string()},
                out, kToolLimit, error) != 0) {
            error = "makedbz failed: " + error + ServerProcess::tail(out);
            return false;
        }
        // Set only after success, so a failed makedbz is run again by the next attempt.
        historyMade_ = true;
    }

    // -f keeps innd in the foreground, so the pid held is innd's own.
    if (!process_.start({"/usr/bin/env", "INNCONF=" + configFile().string(),
                         std::string(kInnBin) + "/innd", "-f"},
                        dir / "log" / "innd.out", error)) {
        return false;
    }
    std::string seen = "no probe";
    for (const auto deadline = Clock::now() + kReadyLimit; Clock::now() < deadline;) {
        // Checked before each probe, so an innd that ended is reported at once with its logs
        // instead of after the whole limit.
        if (!process_.running()) {
            error = "innd ended (" + process_.endedHow() + ")" + logs();
            return false;
        }
        // A greeting alone is not enough: soleListener decides the result, as the answer could
        // come from another process on that port.
        if (greets(host_, port_, seen)) return LoopbackPorts::soleListener(host_, {port_}, error);
        std::this_thread::sleep_for(20ms);
    }
    error = "no NNTP greeting " + ServerProcess::withinStartLimit() + " (last probe: " + seen +
            ")" + logs();
    return false;
}

std::string NewsServer::logs() const {
    const std::filesystem::path log = dir_.path() / "log";
    return ServerProcess::tail(log / "innd.out") + ServerProcess::tail(log / "errlog");
}

bool NewsServer::stop() {
    // Also the path when innd never started, where there may be no inn.conf for ctlinnd to use.
    if (!process_.running()) return process_.stop();
    // innd acts on SIGTERM only when its loop next wakes up, which may be
    // minutes away on an idle server; its control channel ends it at once.
    std::string error;
    // The result and error are ignored on purpose: whether or not ctlinnd gets through,
    // process_.stop() below has the last word.
    ServerProcess::run({"/usr/bin/env", "INNCONF=" + configFile().string(),
                        std::string(kInnBin) + "/ctlinnd", "-t", "5", "shutdown", "test done"},
                       dir_.path() / "ctlinnd.out", kToolLimit, error);
    // Gives innd up to 5 seconds to finish the shutdown, and leaves as soon as it has ended.
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline && process_.running();)
        std::this_thread::sleep_for(20ms);
    return process_.stop();
}

// Returns the newest article in the group with exactly this subject, header and body with CRLF
// line ends, or an empty string and error. No login is needed, since kReadersConf lets anonymous
// users read.
std::string NewsServer::article(const std::string& group, const std::string& subject,
                                std::string& error) const {
    LineClient client(5s);
    std::string line;
    if (!client.connect(host_, port_) || !client.readLine(line)) {
        error = "no connection to the news server: " + client.error();
        return {};
    }
    // S: 211 <count> <low> <high> <group>
    const std::string selected = client.pop3("GROUP " + group);
    // "211 2 1 3 local.test" gives count 2, low 1, high 3. A refusal such as 411 for an unknown
    // group fills none of them and is returned in error.
    unsigned long count = 0, low = 0, high = 0;
    if (std::sscanf(selected.c_str(), "211 %lu %lu %lu", &count, &low, &high) != 3) {
        error = "GROUP " + group + ": " + selected;
        return {};
    }
    const std::string wanted = "Subject: " + subject;
    // Goes from the highest number down, so the newest of several matches wins. With the numbers
    // above it tries 3, 2, 1, and the cancelled one is skipped. The test for number > 0 matters if
    // low is 0: the unsigned counter would wrap around and the loop would not end.
    for (unsigned long number = high; count > 0 && number >= low && number > 0; --number) {
        if (!client.sendLine("ARTICLE " + std::to_string(number)) || !client.readLine(line)) break;
        if (line.rfind("220", 0) != 0) continue;  // 423: no such article (cancelled)
        std::string text;
        bool found = false;
        bool inHeader = true;
        // Reads on to the lone "." even after a match, because unread lines would be taken for the
        // reply to the next ARTICLE.
        while (client.readLine(line) && line != ".") {
            // NNTP doubles a leading dot in transit: "..line" was stored as ".line". The end
            // marker is tested before this, so a text line of one dot, sent as "..", does not end
            // the article.
            if (line.rfind("..", 0) == 0) line.erase(0, 1);
            // The first empty line ends the header, so a "Subject:" line quoted in the body does
            // not count as a match.
            if (line.empty()) inHeader = false;
            if (inHeader && line == wanted) found = true;
            text += line + "\r\n";
        }
        if (found) return text;
    }
    error = "no article with \"" + wanted + "\" in " + group + " (" + selected + ")";
    return {};
}

}  // namespace vandra::test
