// BenchServers: the real servers of bench/url-bench and bench/ldap-bench,
// started by the test harness so that the benchmarks meet the same servers
// the integration tests do.
//
//   BenchServers apache DOCROOT PORTFILE
//     Apache serving DOCROOT over HTTP on 127.0.0.1; its port goes to PORTFILE.
//   BenchServers slapd PEOPLE PORTFILE
//     slapd with the test tree and PEOPLE members (ou=members) under
//     dc=example,dc=test; its port goes to PORTFILE.
//
// Either runs until its standard input closes, then stops the server.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "servers/ApacheServer.h"
#include "servers/SlapdServer.h"
#include "support/SinkServer.h"

namespace {

// Hands the started server's port on through portFile and keeps the server
// until standard input closes: the exit code.
int serveUntilEndOfInput(bool started, int port, const char* portFile, const std::string& error) {
    if (!started) {
        std::cerr << error << "\n";
        return 1;
    }
    if (!vandra::test::writePortFile(portFile, port)) return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    std::string error;
    if (mode == "apache") {
        vandra::test::ApacheOptions options;
        options.documentRoot = argv[2];
        const auto apache = vandra::test::ApacheServer::start(options, error);
        return serveUntilEndOfInput(apache != nullptr, apache ? apache->httpPort() : 0, argv[3],
                                    error);
    }
    if (mode == "slapd") {
        const auto slapd = vandra::test::SlapdServer::start(std::atoi(argv[2]), error);
        return serveUntilEndOfInput(slapd != nullptr, slapd ? slapd->port() : 0, argv[3], error);
    }
    std::cerr << "usage: BenchServers apache DOCROOT PORTFILE\n"
                 "       BenchServers slapd PEOPLE PORTFILE\n";
    return 2;
}
