/*
 * Runs tinyproxy from a generated configuration in a temporary directory and hands it over once
 * its port accepts connections. start() chooses the port first because the configuration names it,
 * then launches the process and polls until it listens, ends or runs out of time. log() reads back
 * the file that the configuration names.
 */
#include "TinyproxyServer.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "LoopbackPorts.h"
#include "ServerFiles.h"
#include "support/FileText.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

const char kTinyproxy[] = "/usr/bin/tinyproxy";
constexpr auto kReadyLimit = ServerProcess::kStartLimit;

// The Listen address must match host_ and the LogFile name must match logFile(), or start() would
// wait on the wrong address and log() would read the wrong file.
const char kConfig[] = R"(Port {{PORT}}
Listen 127.0.0.1
Timeout 60
LogFile "{{DIR}}/tinyproxy.log"
LogLevel Info
PidFile "{{DIR}}/tinyproxy.pid"
MaxClients 20
Allow 127.0.0.1
)";

}  // namespace

std::unique_ptr<TinyproxyServer> TinyproxyServer::start(std::string& error) {
    if (::access(kTinyproxy, X_OK) != 0) {
        error = std::string(kTinyproxy) + " is missing: run scripts/install-deps";
        return nullptr;
    }
    std::unique_ptr<TinyproxyServer> server(new TinyproxyServer());
    const std::filesystem::path& dir = server->dir_.path();
    if (!ServerFiles::makeDirectory(dir, "", "", 0755, error)) return nullptr;
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(1, error);
    if (ports.empty()) return nullptr;
    server->port_ = ports[0];
    const std::string config = ServerFiles::fill(
        kConfig, {{"PORT", std::to_string(server->port_)}, {"DIR", dir.string()}});
    if (!ServerFiles::write(dir / "tinyproxy.conf", config, 0644, error)) return nullptr;
    // -d keeps it in the foreground.
    if (!server->process_.start({kTinyproxy, "-d", "-c", (dir / "tinyproxy.conf").string()},
                                dir / "tinyproxy.out", error)) {
        return nullptr;
    }
    for (const auto deadline = Clock::now() + kReadyLimit; Clock::now() < deadline;) {
        if (!server->process_.running()) {
            error = "tinyproxy ended (" + server->process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "tinyproxy.out");
            return nullptr;
        }
        if (LoopbackPorts::waitForListener(server->host_, server->port_,
                                           std::chrono::milliseconds(50))) {
            return server;
        }
    }
    // The process may still be running at this point; returning null destroys server, whose
    // destructor stops it.
    error = "tinyproxy did not listen " + ServerProcess::withinStartLimit() +
            ServerProcess::tail(dir / "tinyproxy.out");
    return nullptr;
}

// The body runs before the members are destroyed, so the proxy is stopped while dir_ still exists.
TinyproxyServer::~TinyproxyServer() {
    process_.stop();
}

std::string TinyproxyServer::log() const {
    return fileText(logFile());
}

}  // namespace vandra::test
