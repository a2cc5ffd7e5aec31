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
#include <fstream>
#include <iostream>
#include <string>

#include "servers/ApacheServer.h"
#include "servers/SlapdServer.h"

namespace {

bool writePort(const char* file, int port) {
    std::ofstream out(file);
    out << port << "\n";
    return static_cast<bool>(out);
}

void waitForEndOfInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    std::string error;
    if (mode == "apache") {
        vandra::test::ApacheOptions options;
        options.documentRoot = argv[2];
        const auto apache = vandra::test::ApacheServer::start(options, error);
        if (!apache) {
            std::cerr << error << "\n";
            return 1;
        }
        if (!writePort(argv[3], apache->httpPort())) return 1;
        waitForEndOfInput();
        return 0;
    }
    if (mode == "slapd") {
        const auto slapd = vandra::test::SlapdServer::start(std::atoi(argv[2]), error);
        if (!slapd) {
            std::cerr << error << "\n";
            return 1;
        }
        if (!writePort(argv[3], slapd->port())) return 1;
        waitForEndOfInput();
        return 0;
    }
    std::cerr << "usage: BenchServers apache DOCROOT PORTFILE\n"
                 "       BenchServers slapd PEOPLE PORTFILE\n";
    return 2;
}
