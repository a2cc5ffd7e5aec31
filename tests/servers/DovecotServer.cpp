/*
 * Runs a private Dovecot for a test and gives access to its accounts and mailboxes. start() checks
 * that a launch is possible, lets setUp() prepare the directory, certificate and password file
 * once, and then has launch() tried in attempts, each with new ports and a rewritten
 * configuration. launch() counts the server as ready after a real IMAP login, or with OAuth after
 * a greeting that names the mechanism. From then on addUser() hands out accounts that setUp()
 * already wrote, while maildir() and deliver() work on the mailbox files without going through the
 * server process.
 */
#include "DovecotServer.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "LineClient.h"
#include "LaunchAttempts.h"
#include "LoopbackPorts.h"
#include "ServerFiles.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

const char kDovecot[] = "/usr/sbin/dovecot";
// Keep this equal to kStartLimit, because the timeout error describes the limit through
// ServerProcess::withinStartLimit().
constexpr auto kReadyLimit = ServerProcess::kStartLimit;

// Shared by writeUsers(), which writes this many accounts, and addUser(), which stops after as
// many; a user beyond it would have no password entry.
constexpr int kSpareUsers = 1000;

// Counts launches across all servers in this test process, retries included. Together with the pid
// it keeps instance_name unique, such as vandra-4242-1 and then vandra-4242-2; it is atomic so
// that servers may start from several threads.
std::atomic<unsigned> instanceCounter{0};

MailUser spareUser(int n) {
    const std::string name = "user" + std::to_string(n);
    return {name, "pw-" + name, name + "@example.test"};
}

// Everything lives below DIR: base_dir and state_dir would otherwise clash
// with a system instance, and without /dev/log the default syslog output
// would vanish. Mail processes may not run as root, hence the user "mail".
const char kConfig[] = R"(protocols = imap pop3 lmtp
listen = {{HOST}}
base_dir = {{DIR}}/run
state_dir = {{DIR}}/state
instance_name = {{INSTANCE}}
log_path = {{DIR}}/dovecot.log
info_log_path = {{DIR}}/dovecot.log
debug_log_path = {{DIR}}/dovecot.log
auth_verbose = yes
# Tests try wrong passwords on purpose: failed logins are answered at the
# auth process's next half-second tick instead of after two seconds, and the
# address that failed before gets no growing penalty (anvil's penalty socket
# is closed below).
auth_failure_delay = 0

ssl = yes
ssl_cert = <{{CERT}}
ssl_key = <{{KEY}}
ssl_min_protocol = TLSv1.2

disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 apop

mail_uid = mail
mail_gid = mail
first_valid_uid = 8
mail_location = maildir:{{DIR}}/mail/%u/Maildir
namespace inbox {
  inbox = yes
  separator = /
}

passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {{DIR}}/passwd
}
userdb {
  driver = static
  args = home={{DIR}}/mail/%u
}

service imap-login {
  inet_listener imap {
    address = {{HOST}}
    port = {{IMAP}}
  }
  inet_listener imaps {
    address = {{HOST}}
    port = {{IMAPS}}
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    address = {{HOST}}
    port = {{POP3}}
  }
  inet_listener pop3s {
    address = {{HOST}}
    port = {{POP3S}}
    ssl = yes
  }
}
service lmtp {
  inet_listener lmtp {
    address = {{HOST}}
    port = {{LMTP}}
  }
}
protocol lmtp {
  auth_username_format = %n
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  inet_listener {
    address = {{HOST}}
    port = {{AUTH}}
  }
}
)";

// Until the auth process is up, a client may get "* OK Waiting for
// authentication process to respond.." instead of the greeting; only a
// successful login shows the server is ready.
bool loginWorks(const std::string& host, std::uint16_t port, const MailUser& user) {
    LineClient client(std::chrono::seconds(2));
    if (!client.connect(host, port)) return false;
    std::string greeting;
    // rfind with position 0 is a "starts with" test. The waiting message passes it too, so the
    // login below has to decide.
    if (!client.readLine(greeting) || greeting.rfind("* OK", 0) != 0) return false;
    const std::string reply = client.imap("r1", "LOGIN " + user.name + " " + user.password);
    // Untagged lines may come before the tagged result, so only the last line counts: in "*
    // CAPABILITY ...\nr1 OK Logged in" the comparison starts after the newline. A one-line reply
    // is compared from position 0, and an empty one simply fails to match.
    const std::size_t last = reply.rfind('\n');
    return reply.compare(last == std::string::npos ? 0 : last + 1, 5, "r1 OK") == 0;
}

// The capabilities Dovecot advertises after login, less SORT (and its
// relatives, which imply it).
const char kCapabilitiesWithoutSort[] = R"(
protocol imap {
  imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ UIDPLUS MOVE NAMESPACE CHILDREN UNSELECT
}
)";

// Differs from the list above in keeping SORT and leaving out MOVE.
const char kCapabilitiesWithoutMove[] = R"(
protocol imap {
  imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ UIDPLUS NAMESPACE CHILDREN UNSELECT
}
)";

// The passdb that checks bearer tokens at the introspection URL, in place of
// the passwd-file.
const char kOAuthPassdb[] = R"(passdb {
  driver = oauth2
  mechanisms = oauthbearer xoauth2
  args = {{DIR}}/dovecot-oauth2.conf.ext
}
)";

// Goes into a file of its own, the one that args in kOAuthPassdb names; the two file names must
// stay the same.
const char kOAuthSettings[] = R"(introspection_mode = post
introspection_url = {{URL}}
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 5000
)";

// Turns the filled password configuration into a bearer-token one by editing its text. It searches
// for exact pieces of kConfig, so a change of spacing or line order there must be matched here.
// The required pieces are looked up before anything is replaced, so on that error config is
// unchanged.
bool withOAuth(std::string& config, const std::filesystem::path& dir, const std::string& url,
               std::string& error) {
    const std::string mechanisms = "auth_mechanisms = plain login cram-md5 apop\n";
    const std::size_t passdb = config.find("passdb {\n");
    // The first closing brace after the start ends the block only because the passdb in kConfig
    // has no nested braces.
    const std::size_t passdbEnd = config.find("}\n", passdb);
    if (config.find(mechanisms) == std::string::npos || passdb == std::string::npos ||
        passdbEnd == std::string::npos) {
        error = "the Dovecot configuration has no mechanisms or passdb to replace";
        return false;
    }
    // The 2 takes in the closing "}\n", so the whole old block goes and no stray brace is left.
    config.replace(passdb, passdbEnd + 2 - passdb,
                   ServerFiles::fill(kOAuthPassdb, {{"DIR", dir.string()}}));
    config.replace(config.find(mechanisms), mechanisms.size(),
                   "auth_mechanisms = oauthbearer xoauth2\n");
    // No passdb can tell LMTP whether a user exists now: the static userdb
    // takes every one (Postfix's map already names the mailboxes).
    const std::string userdb = "driver = static\n  args = ";
    // The match ends right after "args = ", so the insertion gives "args = allow_all_users=yes
    // home=..." and keeps the home setting.
    const std::size_t at = config.find(userdb);
    if (at != std::string::npos) config.insert(at + userdb.size(), "allow_all_users=yes ");
    return ServerFiles::write(dir / "dovecot-oauth2.conf.ext",
                              ServerFiles::fill(kOAuthSettings, {{"URL", url}}), 0644, error);
}

// Without password logins no login shows readiness: the greeting does, once
// it lists the mechanisms the auth process told the login process about.
bool offersOAuth(const std::string& host, std::uint16_t port) {
    LineClient client(std::chrono::seconds(2));
    std::string greeting;
    return client.connect(host, port) && client.readLine(greeting) &&
           greeting.find("AUTH=OAUTHBEARER") != std::string::npos;
}

}  // namespace

std::unique_ptr<DovecotServer> DovecotServer::start(std::string& error) {
    return start(error, Options());
}

std::unique_ptr<DovecotServer> DovecotServer::start(std::string& error, Options options) {
    if (!mayLaunch(kDovecot,
                   "the Dovecot harness must run as root (Dovecot switches to its own users)",
                   "scripts/install-deps", error))
        return nullptr;
    std::unique_ptr<DovecotServer> server(new DovecotServer());
    server->options_ = options;
    // Done once, outside the attempts, since nothing setUp() writes depends on the ports.
    if (!server->setUp(error)) return nullptr;
    // A launch that returns false leaves its reason in why. The lambda may hold server by
    // reference because it is used before server is moved out below.
    const bool launched = launchInAttempts(
        "Dovecot", server->process_,
        [&server](std::string& why) { return server->launch(why); }, error);
    // The move must be spelled out: a conditional expression does not move a local by itself, and
    // a unique_ptr cannot be copied. On failure server is destroyed here, which stops whatever
    // still runs.
    return launched ? std::move(server) : nullptr;
}

DovecotServer::~DovecotServer() {
    stop();
}

bool DovecotServer::stop() {
    return process_.stop();
}

bool DovecotServer::setUp(std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    // Unix sockets live below DIR/run; their paths must stay within 108 bytes.
    if (dir.string().size() > 60) {
        error = "temporary directory path too long for Dovecot's sockets: " + dir.string();
        return false;
    }
    // The order matters: alice() and bob() return entries 0 and 1. The list must also be filled
    // before writeUsers() runs below.
    users_ = {{"alice", "secret", "alice@example.test"}, {"bob", "hunter2", "bob@example.test"}};
    // The chain stops at the first failure, whose error is kept. The top directory comes first
    // because the others lie in it, and it must be reachable by all since Dovecot's processes run
    // under several users. The mail directory belongs to "mail" so that the mail processes can
    // create mailboxes there.
    return ServerFiles::makeDirectory(dir, "", "", 0755, error) &&
           ServerFiles::reachableByAll(dir, error) &&
           ServerFiles::makeDirectory(dir / "run", "", "", 0755, error) &&
           ServerFiles::makeDirectory(dir / "mail", "mail", "mail", 0755, error) &&
           certificates_.create(dir, error) && writeUsers(error);
}

// Each line is in passwd-file form, for example alice:{PLAIN}secret followed by six colons. The
// fields after the password stay empty, so uid, gid and home come from the configuration instead.
bool DovecotServer::writeUsers(std::string& error) const {
    std::string lines;
    for (const MailUser& user : users_)
        lines += user.name + ":{PLAIN}" + user.password + "::::::\n";
    // The users addUser() hands out are all there from the start: Dovecot
    // looks at a changed passwd-file at most once a second.
    for (int n = 1; n <= kSpareUsers; ++n) {
        const MailUser user = spareUser(n);
        lines += user.name + ":{PLAIN}" + user.password + "::::::\n";
    }
    return ServerFiles::write(dir_.path() / "passwd", lines, 0644, error);
}

bool DovecotServer::launch(std::string& error) {
    // These ports were free only when picked; Dovecot binds them later, so another process can
    // still get in between. That is why each attempt picks anew and the listeners are checked at
    // the end.
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(6, error);
    if (ports.size() != 6) return false;
    pop3Port_ = ports[0];
    pop3sPort_ = ports[1];
    imapPort_ = ports[2];
    imapsPort_ = ports[3];
    lmtpPort_ = ports[4];
    authPort_ = ports[5];
    const std::filesystem::path& dir = dir_.path();
    std::string config =
        ServerFiles::fill(kConfig, {{"DIR", dir.string()},
                                    {"HOST", host_},
                                    {"INSTANCE", "vandra-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(++instanceCounter)},
                                    {"CERT", certificates_.certFile().string()},
                                    {"KEY", certificates_.keyFile().string()},
                                    {"POP3", std::to_string(pop3Port_)},
                                    {"POP3S", std::to_string(pop3sPort_)},
                                    {"IMAP", std::to_string(imapPort_)},
                                    {"IMAPS", std::to_string(imapsPort_)},
                                    {"LMTP", std::to_string(lmtpPort_)},
                                    {"AUTH", std::to_string(authPort_)}});
    // With both options set only withoutSort takes effect, and its list still contains MOVE.
    if (options_.withoutSort) config += kCapabilitiesWithoutSort;
    else if (options_.withoutMove) config += kCapabilitiesWithoutMove;
    // Must follow the fill above, as withOAuth() edits the finished text and fills its own
    // templates separately. An empty URL means password logins.
    if (!options_.oauthIntrospection.empty() &&
        !withOAuth(config, dir, options_.oauthIntrospection, error))
        return false;
    if (!ServerFiles::write(dir / "dovecot.conf", config, 0644, error)) return false;

    const auto begin = Clock::now();
    // -F keeps the master in the foreground, so the pid we hold is the master's.
    if (!process_.start({kDovecot, "-F", "-c", (dir / "dovecot.conf").string()},
                        dir / "dovecot.out", error)) {
        return false;
    }
    for (const auto deadline = begin + kReadyLimit; Clock::now() < deadline;) {
        // A Dovecot that could not bind a port or read its configuration ends early; noticing it
        // here saves waiting out the limit. Both files are quoted because the cause may be in the
        // process's own output or in its log.
        if (!process_.running()) {
            error = "dovecot ended (" + process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "dovecot.out") + ServerProcess::tail(logFile());
            return false;
        }
        // Each check opens a new connection, so one that met a server still starting up does not
        // spoil the next.
        if (options_.oauthIntrospection.empty() ? loginWorks(host_, imapPort_, alice())
                                                : offersOAuth(host_, imapPort_)) {
            startTime_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
            // A working login vouches for the IMAP port alone; this covers all six, and a false
            // result makes the attempt fail although the server answered.
            return LoopbackPorts::soleListener(host_, ports, error);
        }
        // A refused connection returns at once, so without this pause the loop would spin until
        // Dovecot listens.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process may still be running at this point; launch() does not stop it itself.
    error = "no IMAP login " + ServerProcess::withinStartLimit() + ServerProcess::tail(logFile());
    return false;
}

MailUser DovecotServer::addUser() {
    // The counter is a plain int, so threads sharing one server must not call this at the same
    // time. The first call gives user1, the 1000th user1000, and later ones an empty MailUser.
    if (spareUsersTaken_ >= kSpareUsers) return {};
    return spareUser(++spareUsersTaken_);
}

Maildir DovecotServer::maildir(const std::string& user, std::string_view folder) const {
    std::filesystem::path root = mailRoot() / user / "Maildir";
    // INBOX, or an empty name, is the Maildir itself; other folders are directories inside it.
    if (folder != "INBOX" && !folder.empty()) {
        // Maildir++ keeps a folder as ".Name", with '.' between hierarchy levels.
        std::string name = "." + std::string(folder);
        // "Work/Sub" becomes ".Work.Sub". A dot in the given name is kept and so also separates
        // levels: "Work.Sub" leads to the same directory.
        for (char& c : name) {
            if (c == '/') c = '.';
        }
        root /= name;
    }
    return Maildir(root);
}

std::filesystem::path DovecotServer::deliver(const std::string& user, std::string_view message,
                                             std::string& error, std::string_view folder) const {
    return maildir(user, folder).add(message, error);
}

}  // namespace vandra::test
