// TinyproxyServer: a real tinyproxy (an HTTP/1.x forward proxy that also
// tunnels CONNECT) on 127.0.0.1, for the HTTP client's proxy tests.
//
// It runs in the foreground from a fresh temporary directory with its own
// configuration on a free port, accepts clients from 127.0.0.1 only and logs
// every request line at level Info into logFile(), so a test can check that
// a request went through it. start() returns null and sets error; the
// destructor stops it and removes the directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

class TinyproxyServer {
public:
    static std::unique_ptr<TinyproxyServer> start(std::string& error);
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::filesystem::path logFile() const { return dir_.path() / "tinyproxy.log"; }
    // The log as it stands.
    std::string log() const;

private:
    TinyproxyServer() = default;

    TempDir dir_;
    ServerProcess process_;
    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
};

}  // namespace vandra::test
