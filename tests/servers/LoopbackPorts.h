// LoopbackPorts: the ports and addresses a harness server may take on the
// loopback network without clashing with another test run on the same machine.
//
// freePorts asks the kernel for unused TCP ports on 127.0.0.1 (bind to port 0),
// all distinct. Between that and the server's own bind another program could
// take one, so the servers check after start that they are the only listener
// (listeners() reads /proc/net/tcp and tcp6, counting wildcard listeners too):
// some servers share a port silently (SO_REUSEPORT) instead of failing.
// soleListener makes that check for all of a server's ports.
//
// canBind tries TCP and UDP on an address and port (53 for the name server):
// 0 when both can be had, else the errno of the failing bind (EACCES when the
// port is privileged, EADDRINUSE when taken).
//
// waitForListener polls until a TCP connect succeeds, at most `limit`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vandra::test {

class LoopbackPorts {
public:
    // count distinct free ports; empty (and error) when the kernel gives none.
    static std::vector<std::uint16_t> freePorts(std::size_t count, std::string& error);
    static int listeners(const std::string& address, std::uint16_t port);
    // True when exactly one program listens on each of ports; else false and
    // error "port N is shared with another program" for the first that fails.
    static bool soleListener(const std::string& address, const std::vector<std::uint16_t>& ports,
                             std::string& error);
    static int canBind(const std::string& address, std::uint16_t port);
    static bool waitForListener(const std::string& address, std::uint16_t port,
                                std::chrono::milliseconds limit);
};

}  // namespace vandra::test
