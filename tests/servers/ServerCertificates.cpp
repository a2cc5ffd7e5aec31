/*
 * Runs the openssl program three times to make a test CA and a server certificate signed by it,
 * both valid for two days. The signing run comes last because it reads the CA's key and the
 * server's signing request. The member paths are set only after the three runs have exited with 0.
 */
#include "ServerCertificates.h"

#include <sys/stat.h>

#include <vector>

#include "ServerFiles.h"
#include "ServerProcess.h"

namespace vandra::test {

namespace {

constexpr auto kOpensslLimit = std::chrono::seconds(20);

const char kOpenssl[] = "/usr/bin/openssl";

// Clients compare the host they connect to with subjectAltName, so a name or address used for a
// verified TLS connection must be listed here.
const char kServerExtensions[] =
    "subjectAltName=DNS:localhost,DNS:mail.example.test,IP:127.0.0.1,IP:127.0.0.2\n"
    "basicConstraints=CA:FALSE\n"
    "keyUsage=digitalSignature\n"
    "extendedKeyUsage=serverAuth\n";

}  // namespace

bool ServerCertificates::create(const std::filesystem::path& dir, std::string& error) {
    const std::string d = dir.string();
    const std::filesystem::path output = dir / "openssl.out";
    if (!ServerFiles::write(dir / "server.ext", kServerExtensions, 0644, error)) return false;
    // The keys are written without a passphrase (-nodes), since nobody is there to type one when a
    // server starts.
    const std::vector<std::vector<std::string>> steps = {
        {kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=vandra test CA", "-keyout", d + "/ca.key", "-out",
         d + "/ca.crt"},
        {kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-subj", "/CN=localhost", "-keyout", d + "/server.key", "-out", d + "/server.csr"},
        {kOpenssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out",
         d + "/server.crt"},
    };
    for (const auto& step : steps) {
        std::string why;
        const int code = ServerProcess::run(step, output, kOpensslLimit, why);
        if (code != 0) {
            // step[1] is the subcommand, so a failed signing run reads "openssl x509 failed".
            error = "openssl " + step[1] + " failed" + (why.empty() ? "" : ": " + why) +
                    ServerProcess::tail(output);
            return false;
        }
    }
    caFile_ = dir / "ca.crt";
    certFile_ = dir / "server.crt";
    keyFile_ = dir / "server.key";
    // The servers read the key as root before they drop privileges; clients
    // running as any user read the CA file.
    ::chmod(caFile_.c_str(), 0644);
    ::chmod(certFile_.c_str(), 0644);
    ::chmod(keyFile_.c_str(), 0600);
    ::chmod((dir / "ca.key").c_str(), 0600);
    return true;
}

}  // namespace vandra::test
