// SlapdServer: a real OpenLDAP slapd (LDAP, RFC 4511) on 127.0.0.1 for the
// directory lookup's integration tests.
//
// It runs from a fresh temporary directory (its own slapd.conf and mdb
// database; nothing under /etc/ldap/slapd.d or /var/lib/ldap is used) on a
// free port, answers anonymous reads of everything and has no size limit.
// The tree under kBase, loaded with ldapadd as the root DN once the server is
// up:
//
//   ou=people,dc=example,dc=test
//     uid=alice   cn "Alice Liddell", mail alice@example.test
//     uid=bob     cn "Bob Builder", mail bob@example.test and
//                 robert.builder@other.test (two values)
//     uid=carol   cn "Carol Ann Smith" and "Carol Smith", mail carol@example.test
//     uid=userN   for N = 1 .. people: cn "Member N", mail userN@example.test,
//                 ou "members"
//
// start() returns null and sets error (with the end of slapd's output).
// stop() ends the server and restart() starts it again on the same port and
// database, for tests of a server that goes away and comes back. The
// destructor stops it and removes the directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

class SlapdServer {
public:
    static constexpr const char* kBase = "dc=example,dc=test";
    static constexpr const char* kRootDn = "cn=admin,dc=example,dc=test";
    static constexpr const char* kRootPassword = "secret";

    static std::unique_ptr<SlapdServer> start(int people, std::string& error);
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "ldap://" + host_ + ":" + std::to_string(port_); }
    const std::filesystem::path& directory() const { return dir_.path(); }

    bool stop();
    bool restart(std::string& error);

private:
    SlapdServer() = default;
    bool launch(std::string& error);
    bool load(int people, std::string& error);

    TempDir dir_;
    ServerProcess process_;
    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
};

}  // namespace vandra::test
