/*
 * Runs a private slapd out of a temporary directory and fills it over LDAP. start() writes the
 * configuration, picks a port and calls launch(), which waits for the listener, then load(), whose
 * ldapadd connects to it. restart() goes through launch() alone, so it relies on the
 * configuration, port and database that start() left behind.
 */
#include "SlapdServer.h"

#include <unistd.h>

#include "LoopbackPorts.h"
#include "ServerFiles.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

const char kSlapd[] = "/usr/sbin/slapd";
const char kLdapAdd[] = "/usr/bin/ldapadd";
constexpr auto kReadyLimit = ServerProcess::kStartLimit;
constexpr auto kLoadLimit = std::chrono::seconds(60);

// start() replaces {{DIR}} with the temporary directory. The suffix, rootdn and rootpw must agree
// with kBase, kRootDn and kRootPassword in the header, since load() binds with those. maxsize is
// in bytes: 100 MiB.
const char kConfig[] = R"(include   /etc/ldap/schema/core.schema
include   /etc/ldap/schema/cosine.schema
include   /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile   {{DIR}}/slapd.pid
argsfile  {{DIR}}/slapd.args
sizelimit unlimited
access to * by * read

database  mdb
maxsize   104857600
suffix    "dc=example,dc=test"
rootdn    "cn=admin,dc=example,dc=test"
rootpw    secret
directory {{DIR}}/db
index     objectClass eq
index     cn,mail eq,sub
)";

// Parents come before their children, as ldapadd adds entries in file order and slapd refuses one
// whose parent is absent. The blank line at the end closes carol's record, so load() can append
// further records directly.
const char kTree[] = R"(dn: dc=example,dc=test
objectClass: dcObject
objectClass: organization
dc: example
o: Example Test

dn: ou=people,dc=example,dc=test
objectClass: organizationalUnit
ou: people

dn: uid=alice,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: alice
cn: Alice Liddell
sn: Liddell
mail: alice@example.test

dn: uid=bob,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: bob
cn: Bob Builder
sn: Builder
mail: bob@example.test
mail: robert.builder@other.test

dn: uid=carol,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: carol
cn: Carol Ann Smith
cn: Carol Smith
sn: Smith
mail: carol@example.test

)";

}  // namespace

std::unique_ptr<SlapdServer> SlapdServer::start(int people, std::string& error) {
    if (::access(kSlapd, X_OK) != 0 || ::access(kLdapAdd, X_OK) != 0) {
        error = "slapd or ldapadd is missing: run scripts/install-deps";
        return nullptr;
    }
    std::unique_ptr<SlapdServer> server(new SlapdServer());
    const std::filesystem::path& dir = server->dir_.path();
    // The mdb backend does not create its directory, so db has to exist before slapd starts.
    if (!ServerFiles::makeDirectory(dir / "db", "", "", 0700, error)) return nullptr;
    if (!ServerFiles::write(dir / "slapd.conf", ServerFiles::fill(kConfig, {{"DIR", dir.string()}}),
                            0600, error)) {
        return nullptr;
    }
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(1, error);
    if (ports.empty()) return nullptr;
    server->port_ = ports[0];
    // On failure the unique_ptr destroys the server, and its destructor stops a slapd that
    // launch() had already started.
    if (!server->launch(error) || !server->load(people, error)) return nullptr;
    return server;
}

SlapdServer::~SlapdServer() {
    stop();
}

bool SlapdServer::stop() {
    return process_.stop();
}

bool SlapdServer::restart(std::string& error) {
    stop();
    // No load() here: the entries are still in db, and adding them again would fail as duplicates.
    return launch(error);
}

bool SlapdServer::launch(std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    // -d 0 keeps slapd in the foreground without a log.
    if (!process_.start({kSlapd, "-f", (dir / "slapd.conf").string(), "-h", url() + "/", "-d", "0"},
                        dir / "slapd.out", error)) {
        return false;
    }
    for (const auto deadline = Clock::now() + kReadyLimit; Clock::now() < deadline;) {
        // Tested on each pass, so a slapd that exits early is reported then and not after the
        // whole limit.
        if (!process_.running()) {
            error = "slapd ended (" + process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "slapd.out");
            return false;
        }
        if (LoopbackPorts::waitForListener(host_, port_, std::chrono::milliseconds(50)))
            return true;
    }
    error = "slapd did not listen on " + url() + " " + ServerProcess::withinStartLimit() +
            ServerProcess::tail(dir / "slapd.out");
    return false;
}

bool SlapdServer::load(int people, std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    std::string ldif = kTree;
    for (int n = 1; n <= people; ++n) {
        const std::string id = "user" + std::to_string(n);
        ldif += "dn: uid=" + id +
                ",ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: " + id +
                "\ncn: Member " + std::to_string(n) + "\nsn: Member\nou: members\nmail: " + id +
                "@example.test\n\n";
    }
    if (!ServerFiles::write(dir / "tree.ldif", ldif, 0600, error)) return false;
    const int code = ServerProcess::run({kLdapAdd, "-x", "-H", url(), "-D", kRootDn, "-w",
                                         kRootPassword, "-f", (dir / "tree.ldif").string()},
                                        dir / "ldapadd.out", kLoadLimit, error);
    if (code != 0) {
        // A reason already set by run() is kept; otherwise the exit code becomes the message. The
        // tail of ldapadd's output follows in both cases.
        if (error.empty()) error = "ldapadd failed (" + std::to_string(code) + ")";
        error += ServerProcess::tail(dir / "ldapadd.out");
        return false;
    }
    return true;
}

}  // namespace vandra::test
