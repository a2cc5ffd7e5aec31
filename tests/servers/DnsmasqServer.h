// DnsmasqServer: a real dnsmasq answering DNS (RFC 1035) over TCP and UDP on
// port 53 of a loopback address 127.0.0.100-250 picked at start (any
// 127.0.0.x can be bound on Linux without configuring it), for the resolver's
// integration tests. It has no upstream and reads neither /etc/resolv.conf
// nor /etc/hosts; it answers only from these records (TTL 60):
//
//   example.test       MX 10 mx1.example.test, MX 20 mx2.example.test (sent in
//                      the order 20, 10), NS ns1.example.test, A 127.0.0.10
//   mx1.example.test   A 127.0.0.11        mx2.example.test   A 127.0.0.12
//   ns1.example.test   A address()
//   onlya.test         A 127.0.0.20 and no MX (an MX query gets NOERROR, no answers)
//   loop.test          MX 10 127.0.0.3, MX 20 127.0.0.1: exchanger names that
//                      are dotted loopback addresses, so a client that sends to
//                      the exchanger reaches the harness's Postfix on 127.0.0.1
//                      after 127.0.0.3 refused the connection
//   xn--bcher-kva.test MX 10 127.0.0.1: bücher.test as its A-label, also
//                      the harness's Postfix
//
// Other names in these zones get NXDOMAIN, names elsewhere REFUSED. There are
// no additional (glue) records and the RA bit is off. On any address but
// 127.0.0.1 dnsmasq does not set the AA bit; the records are the same. An ANY
// query is answered with no records at all (NOERROR, ANCOUNT 0), as current
// servers do, even for a name that has an A record.
//
// start() returns null and sets error; `unavailable` is set as well when
// port 53 cannot be had on this machine (not root, or taken on every
// address tried), which a test reports as a skip. Extra dnsmasq lines
// (records such as "mx-host=...") may be given for a test's own instance.
// The destructor stops it and removes its directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

class DnsmasqServer {
public:
    static std::unique_ptr<DnsmasqServer> start(std::string& error, bool& unavailable,
                                                const std::vector<std::string>& extraLines = {});
    ~DnsmasqServer();
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return 53; }
    std::filesystem::path logFile() const { return dir_.path() / "dnsmasq.log"; }

    std::chrono::milliseconds startTime() const { return startTime_; }
    bool stop();

private:
    DnsmasqServer() = default;
    bool launch(const std::vector<std::string>& extraLines, std::string& error);

    TempDir dir_;
    ServerProcess process_;
    std::string address_;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vandra::test
