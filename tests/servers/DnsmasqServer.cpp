/*
 * Runs a private dnsmasq for one test and hands it out once it accepts connections. start()
 * test-binds port 53 on a few loopback addresses and calls launch() for each one it finds free;
 * launch() fills the configuration for that address, starts the process and polls until it
 * listens. The attempts share one server object, directory and process holder, so a failed launch
 * is stopped before the next address is tried.
 */
#include "DnsmasqServer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "LoopbackPorts.h"
#include "ServerFiles.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

const char kDnsmasq[] = "/usr/sbin/dnsmasq";
constexpr int kFirstHost = 100;  // 127.0.0.100 - 127.0.0.250: clear of the records' addresses
constexpr int kLastHost = 250;
constexpr int kAddressesTried = 8;
// Keep this equal to kStartLimit: the timeout error words its limit through
// ServerProcess::withinStartLimit().
constexpr auto kReadyLimit = ServerProcess::kStartLimit;

// -k keeps dnsmasq in the foreground but otherwise normal: it forks a child
// for each TCP query (-d would not). cache-size=0 and no-negcache make every
// answer come from the records below.
const char kConfig[] = R"(port=53
listen-address={{ADDRESS}}
bind-interfaces
no-resolv
no-poll
no-hosts
no-negcache
cache-size=0
pid-file={{DIR}}/dnsmasq.pid
log-facility={{DIR}}/dnsmasq.log
log-queries

auth-server=ns1.example.test,{{ADDRESS}}
auth-zone=example.test
auth-zone=onlya.test
auth-zone=loop.test
auth-soa=2024010101,hostmaster.example.test
auth-ttl=60

mx-host=example.test,mx1.example.test,10
mx-host=example.test,mx2.example.test,20
host-record=mx1.example.test,127.0.0.11
host-record=mx2.example.test,127.0.0.12
host-record=ns1.example.test,{{ADDRESS}}
host-record=example.test,127.0.0.10
host-record=onlya.test,127.0.0.20
mx-host=loop.test,127.0.0.3,10
mx-host=loop.test,127.0.0.1,20

# bücher.test, a domain beyond ASCII, as its A-label: mail for it goes to
# the harness's Postfix.
auth-zone=xn--bcher-kva.test
mx-host=xn--bcher-kva.test,127.0.0.1,10
)";

}  // namespace

std::unique_ptr<DnsmasqServer> DnsmasqServer::start(std::string& error, bool& unavailable,
                                                    const std::vector<std::string>& extraLines) {
    // Cleared first so that a caller's old value cannot turn a failure into a skip; a missing
    // binary leaves it false.
    unavailable = false;
    if (::access(kDnsmasq, X_OK) != 0) {
        error = std::string(kDnsmasq) + " is missing: run scripts/install-deps";
        return nullptr;
    }
    std::unique_ptr<DnsmasqServer> server(new DnsmasqServer());
    if (!ServerFiles::makeDirectory(server->dir_.path(), "", "", 0755, error)) return nullptr;

    // Parallel runs on one machine each pick their own address, starting at a
    // random one.
    std::mt19937 random(std::random_device{}());
    // 250 - 100 + 1 = 151 addresses, so first lies in 0 to 150.
    const int span = kLastHost - kFirstHost + 1;
    const int first = static_cast<int>(random() % static_cast<unsigned>(span));
    std::string lastError;
    int taken = 0;
    for (int i = 0; i < kAddressesTried; ++i) {
        const std::string address =
            "127.0.0." + std::to_string(kFirstHost + (first + i * 17) % span);
        const int bindError = LoopbackPorts::canBind(address, 53);
        // Lack of permission concerns the port, not this address, so trying others would be
        // pointless.
        if (bindError == EACCES || bindError == EPERM) {
            error = "port 53 cannot be had on " + address + " (" + std::strerror(bindError) +
                    "): the name server tests need root or CAP_NET_BIND_SERVICE";
            unavailable = true;
            return nullptr;
        }
        if (bindError != 0) {
            ++taken;
            lastError = address + ":53: " + std::strerror(bindError);
            continue;
        }
        // launch() reads address_ for both the configuration and the listener check, so it must be
        // set first.
        server->address_ = address;
        if (server->launch(extraLines, lastError)) return server;
        // After a timeout the process may still be running; it has to go before process_ and the
        // directory are used again.
        server->process_.stop();
    }
    // True only if every try failed at the bind. One launch that was attempted and failed leaves
    // taken below 8 and ends in the error further down, without a skip.
    if (taken == kAddressesTried) {
        error = "port 53 is taken on every loopback address tried (last " + lastError +
                "); is a name server listening on 0.0.0.0:53?";
        unavailable = true;
        return nullptr;
    }
    error = "dnsmasq did not start: " + lastError;
    return nullptr;
}

DnsmasqServer::~DnsmasqServer() {
    stop();
}

bool DnsmasqServer::stop() {
    return process_.stop();
}

bool DnsmasqServer::launch(const std::vector<std::string>& extraLines, std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    std::string config = ServerFiles::fill(kConfig, {{"DIR", dir.string()}, {"ADDRESS", address_}});
    for (const std::string& line : extraLines) config += line + "\n";
    if (!ServerFiles::write(dir / "dnsmasq.conf", config, 0644, error)) return false;

    const auto begin = Clock::now();
    if (!process_.start({kDnsmasq, "-k", "-C", (dir / "dnsmasq.conf").string()},
                        dir / "dnsmasq.out", error)) {
        return false;
    }
    for (const auto deadline = begin + kReadyLimit; Clock::now() < deadline;) {
        // Checked before each wait, so a dnsmasq that rejects its configuration is reported at
        // once with its output, not after the whole limit.
        if (!process_.running()) {
            error = "dnsmasq on " + address_ + " ended (" + process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "dnsmasq.out");
            return false;
        }
        if (LoopbackPorts::waitForListener(address_, 53, std::chrono::milliseconds(50))) {
            startTime_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
            return true;
        }
    }
    error = "dnsmasq did not listen on " + address_ + ":53 " + ServerProcess::withinStartLimit() +
            ServerProcess::tail(dir / "dnsmasq.out");
    return false;
}

}  // namespace vandra::test
