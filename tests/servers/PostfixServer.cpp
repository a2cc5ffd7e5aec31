/*
 * Runs a private Postfix master out of a temporary directory. start() builds the object, setUp()
 * makes the directories and the recipient table once, and launch() does all that depends on port
 * numbers: it picks ports, writes main.cf and master.cf from the templates, starts the master and
 * polls the first listener for a greeting. launchInAttempts may call launch() again in the same
 * directory, so each attempt rewrites both files and the port members. The Dovecot's ports and
 * certificate paths are filled into the templates, so they must be known before launch() runs.
 */
#include "PostfixServer.h"

#include <unistd.h>

#include <map>
#include <thread>
#include <vector>

#include "LineClient.h"
#include "LaunchAttempts.h"
#include "LoopbackPorts.h"
#include "ServerFiles.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

// The master is started directly: "postfix start" would spend 2-3 s on a
// fresh directory in its integrity checks (some 27 postconf runs), while the
// queue directories it would create are made here in a few milliseconds.
const char kMaster[] = "/usr/lib/postfix/sbin/master";
constexpr auto kReadyLimit = ServerProcess::kStartLimit;

// The {{NAME}} marks are replaced by launch(); $myhostname and $mydomain stay for Postfix to
// expand. With mydestination and relay_domains empty, example.test goes through the virtual
// mailbox settings, and default_transport = virtual keeps mail for all other domains on this
// machine instead of sending it out.
const char kMainCf[] = R"(compatibility_level = 3.6
queue_directory = {{DIR}}/spool
data_directory = {{DIR}}/data
maillog_file = {{DIR}}/maillog
maillog_file_prefixes = {{DIR}}
myhostname = {{HOSTNAME}}
mydomain = example.test
myorigin = $mydomain
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
relay_domains =
smtpd_banner = $myhostname ESMTP test
biff = no
# strict about line ends, as some servers are: a bare LF in DATA is refused
smtpd_forbid_bare_newline = reject
smtpd_forbid_bare_newline_exclusions =

# example.test users go to Dovecot by LMTP; other domains into the catch-all.
virtual_mailbox_domains = example.test
virtual_mailbox_maps = regexp:{{DIR}}/etc/vmailbox.regexp
virtual_transport = lmtp:inet:{{HOST}}:{{LMTP}}
default_transport = virtual
virtual_mailbox_base = {{DIR}}/sink
virtual_uid_maps = static:8
virtual_gid_maps = static:8
virtual_minimum_uid = 8

smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:{{HOST}}:{{SASL}}
smtpd_sasl_auth_enable = yes
# announce the old "AUTH=PLAIN LOGIN" form as well
broken_sasl_auth_clients = yes
smtpd_tls_auth_only = no
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination

smtpd_tls_cert_file = {{CERT}}
smtpd_tls_key_file = {{KEY}}
smtpd_tls_security_level = may
smtpd_tls_loglevel = 1
smtpd_tls_received_header = yes
)";

// Which recipients exist. For example.test only the match counts (LMTP
// delivers by address; an unmatched user gets "550 5.1.1 User unknown"); the
// catch-all's value is the Maildir virtual(8) writes. virtual(8) refuses $1
// substitutions, hence no pattern with groups.
const char kMailboxes[] = R"(/^alice@example\.test$/         alice/Maildir/
/^bob@example\.test$/           bob/Maildir/
/^user[0-9]+@example\.test$/    users/Maildir/
!/@example\.test$/              catchall/Maildir/
)";

// The smtpd entries share main.cf and differ in their -o overrides. The three AUTH listeners
// replace both restriction lists, because permit_mynetworks from main.cf would let a loopback
// client relay without a password. The values are written with commas and no blanks, since
// master.cf splits arguments at white space.
const char kMasterCf[] =
    R"(# service type  private unpriv  chroot  wakeup  maxproc command + args
{{HOST}}:{{SMTP}} inet  n       -       n       -       -       smtpd
{{HOST}}:{{SMTPAUTH}} inet  n       -       n       -       -       smtpd
  -o syslog_name=postfix/auth
  -o smtpd_tls_auth_only=no
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
{{HOST}}:{{SUBMISSION}} inet  n       -       n       -       -       smtpd
  -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
{{HOST}}:{{SMTPS}} inet  n       -       n       -       -       smtpd
  -o syslog_name=postfix/smtps
  -o smtpd_tls_wrappermode=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
)";

struct QueueDirectory {
    const char* name;
    const char* user;
    const char* group;
    // For example, 0730 lets the group create and open files in maildrop without listing it, and
    // 0710 lets it only pass through public to names it already knows.
    mode_t mode;
};

// As the package's postfix-files lists them.
const QueueDirectory kQueue[] = {
    {"active", "postfix", "", 0700},         {"bounce", "postfix", "", 0700},
    {"corrupt", "postfix", "", 0700},        {"defer", "postfix", "", 0700},
    {"deferred", "postfix", "", 0700},       {"flush", "postfix", "", 0700},
    {"hold", "postfix", "", 0700},           {"incoming", "postfix", "", 0700},
    {"private", "postfix", "", 0700},        {"saved", "postfix", "", 0700},
    {"trace", "postfix", "", 0700},          {"maildrop", "postfix", "postdrop", 0730},
    {"public", "postfix", "postdrop", 0710}, {"pid", "", "", 0755},
};

}  // namespace

std::unique_ptr<PostfixServer> PostfixServer::start(const DovecotServer& dovecot,
                                                    std::string& error,
                                                    const std::vector<std::string>& mainCfLines) {
    if (!mayLaunch(kMaster,
                   "the Postfix harness must run as root (Postfix switches to its own users)",
                   "scripts/install-deps", error))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it. From here on an early
    // return destroys the server, and with it whatever was set up or started.
    std::unique_ptr<PostfixServer> server(new PostfixServer(dovecot));
    server->mainCfLines_ = mainCfLines;
    if (!server->setUp(error)) return nullptr;
    const bool launched = launchInAttempts(
        "Postfix", server->process_,
        [&server](std::string& why) { return server->launch(why); }, error);
    // The move must be written out: server is an operand of ?: here, not the returned name itself,
    // and a unique_ptr cannot be copied.
    return launched ? std::move(server) : nullptr;
}

// The body runs before any member is destroyed, so the master is stopped while dir_ still exists.
// process_ is declared after dir_ and is therefore also destroyed before it; keep that order.
PostfixServer::~PostfixServer() {
    stop();
}

// A test may call this early; the destructor then calls it a second time.
bool PostfixServer::stop() {
    return process_.stop();
}

// Makes what is the same for each attempt. The first step that fails ends it, and parents come
// before children: spool must exist before the kQueue loop.
bool PostfixServer::setUp(std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    // The daemons work as other users than root, so the base directory and the path to it must let
    // everyone through. sink belongs to mail because virtual(8) takes on the ids set in main.cf
    // before it creates mailboxes there.
    if (!ServerFiles::makeDirectory(dir, "", "", 0755, error) ||
        !ServerFiles::reachableByAll(dir, error) ||
        !ServerFiles::makeDirectory(dir / "etc", "", "", 0755, error) ||
        !ServerFiles::makeDirectory(dir / "spool", "", "", 0755, error) ||
        !ServerFiles::makeDirectory(dir / "data", "postfix", "", 0700, error) ||
        !ServerFiles::makeDirectory(dir / "sink", "mail", "mail", 0755, error)) {
        return false;
    }
    for (const QueueDirectory& queue : kQueue) {
        if (!ServerFiles::makeDirectory(dir / "spool" / queue.name, queue.user, queue.group,
                                        queue.mode, error)) {
            return false;
        }
    }
    // Postfix reads a regexp table as plain text, so no postmap run is needed.
    return ServerFiles::write(dir / "etc" / "vmailbox.regexp", kMailboxes, 0644, error);
}

// One attempt. It returns true only after a 220 greeting and the listener check at the end. On a
// wrong greeting or a timeout it returns false with the master still running.
bool PostfixServer::launch(std::string& error) {
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(4, error);
    if (ports.size() != 4) return false;
    smtpPort_ = ports[0];
    smtpAuthPort_ = ports[1];
    submissionPort_ = ports[2];
    smtpsPort_ = ports[3];
    const std::filesystem::path& dir = dir_.path();
    const std::map<std::string, std::string> values = {
        {"DIR", dir.string()},
        {"HOST", host_},
        {"HOSTNAME", hostName_},
        {"LMTP", std::to_string(dovecot_.lmtpPort())},
        {"SASL", std::to_string(dovecot_.authPort())},
        {"CERT", dovecot_.certificates().certFile().string()},
        {"KEY", dovecot_.certificates().keyFile().string()},
        {"SMTP", std::to_string(smtpPort_)},
        {"SMTPAUTH", std::to_string(smtpAuthPort_)},
        {"SUBMISSION", std::to_string(submissionPort_)},
        {"SMTPS", std::to_string(smtpsPort_)}};
    std::string mainCf = ServerFiles::fill(kMainCf, values);
    // Postfix uses the last setting of a repeated parameter, so these lines win over the template.
    // They are added after fill(), so a {{DIR}} in them would stay as written.
    for (const std::string& line : mainCfLines_) mainCf += line + "\n";
    if (!ServerFiles::write(dir / "etc" / "main.cf", mainCf, 0644, error) ||
        !ServerFiles::write(dir / "etc" / "master.cf", ServerFiles::fill(kMasterCf, values), 0644,
                            error)) {
        return false;
    }
    // main.cf and master.cf have just been rewritten, so their times must be set back on every
    // attempt and not once in setUp().
    for (const char* file : {"main.cf", "master.cf", "vmailbox.regexp"}) {
        if (!ServerFiles::backdate(dir / "etc" / file, error)) return false;
    }
    for (const std::uint16_t port : ports) {
        // The master shares a taken port silently (SO_REUSEPORT) instead of failing.
        if (LoopbackPorts::listeners(host_, port) != 0) {
            error = "port " + std::to_string(port) + " was taken before the start";
            return false;
        }
    }

    // Taken before the start, so the deadline and startTime_ both include the time the master
    // needs to come up.
    const auto begin = Clock::now();
    // Without -w the master stays in the foreground: the pid we hold is its own.
    if (!process_.start({kMaster, "-c", (dir / "etc").string()}, dir / "master.out", error)) {
        return false;
    }
    // The deadline is tested only between tries, so a try begun just before it may still succeed
    // after it.
    for (const auto deadline = begin + kReadyLimit; Clock::now() < deadline;) {
        // Without this test, a master that gave up at once, say over a bad extra line, would be
        // waited for until the limit.
        if (!process_.running()) {
            error = "the Postfix master ended (" + process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "master.out") + ServerProcess::tail(logFile());
            return false;
        }
        LineClient client(std::chrono::seconds(2));
        std::string greeting;
        if (client.connect(host_, smtpPort_) && client.readLine(greeting)) {
            if (greeting.rfind("220 ", 0) != 0) {
                error = "unexpected greeting: " + greeting + ServerProcess::tail(logFile());
                return false;
            }
            client.smtp("QUIT");
            startTime_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
            // Another process may have bound a port between the check above and the master's own
            // bind. Both would then listen and share the connections, so one good greeting does
            // not prove that all four ports are ours.
            return LoopbackPorts::soleListener(host_, ports, error);
        }
        // A refused connection returns at once, so without a pause the loop would spin while the
        // master starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error =
        "no SMTP greeting " + ServerProcess::withinStartLimit() + ServerProcess::tail(logFile());
    return false;
}

}  // namespace vandra::test
