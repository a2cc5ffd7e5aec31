// ApacheServer: a real Apache httpd (HTTP/1.1, RFC 9110; CGI/1.1, RFC 3875)
// on 127.0.0.1 for the integration tests of the web mail and of the HTTP
// client: static files, a CGI program, Basic authentication, HTTPS.
//
// It runs from a fresh temporary directory (its own configuration, logs and
// run files; nothing under /etc is read) on free ports picked at start, with
// the prefork MPM: the parent stays root, the children and the CGI run as
// www-data. The document root (by default directory()/htdocs) is served at
// "/". With a cgiProgram, the program is copied to directory()/cgi-bin/vandra
// (so www-data can reach it wherever the build lives) and served at
// "/cgi-bin/vandra" with `CGIPassAuth On`, so HTTP_AUTHORIZATION reaches it.
// With tls, a second listener speaks HTTPS with a certificate of the
// harness's throw-away CA for localhost and 127.0.0.1 (clients: caFile()).
// extraConfig is appended to the configuration as it stands (Redirect,
// <Location> blocks with Basic authentication, Header, Alias ...);
// mod_headers, mod_filter and mod_deflate are loaded for it.
//
// start() returns null and sets error (with the end of the error log) when
// apache2 is missing, the configuration is refused, or no port answers within
// 10 seconds; a port taken by someone else between picking and binding makes
// it retry with fresh ports (three attempts). The destructor stops the server
// (SIGTERM to its process group, bounded) and removes the directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServerCertificates.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

struct ApacheOptions {
    std::filesystem::path documentRoot;  // empty: directory()/htdocs (created)
    std::filesystem::path cgiProgram;    // served at "/cgi-bin/vandra" when set
    std::vector<std::pair<std::string, std::string>> cgiEnvironment;  // SetEnv lines
    bool tls = false;
    std::string extraConfig;
};

class ApacheServer {
public:
    static std::unique_ptr<ApacheServer> start(const ApacheOptions& options, std::string& error);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    std::uint16_t httpPort() const { return httpPort_; }
    std::uint16_t httpsPort() const { return httpsPort_; }  // 0 without tls
    const std::filesystem::path& directory() const { return dir_.path(); }
    const std::filesystem::path& documentRoot() const { return documentRoot_; }
    std::filesystem::path errorLog() const { return dir_.path() / "logs" / "error.log"; }
    std::filesystem::path accessLog() const { return dir_.path() / "logs" / "access.log"; }
    std::filesystem::path caFile() const { return certificates_.caFile(); }
    std::chrono::milliseconds startTime() const { return startTime_; }
    bool stop();

    // The lines webmail/site/apache-webmail.conf sets for the web mail's own
    // files in documentRoot (the stylesheet kept by the browser for a day,
    // those files compressed for a browser that asks), for extraConfig; with
    // compressPages the program's pages are compressed too, but for Basic
    // authentication ("-auth").
    static std::string webMailConfig(const std::filesystem::path& documentRoot, bool compressPages);

    // Writes a password file for AuthUserFile (htpasswd -b, bcrypt), readable
    // by the server's children.
    static bool writePasswordFile(const std::filesystem::path& file, const std::string& user,
                                  const std::string& password, std::string& error);

private:
    ApacheServer() = default;
    bool setUp(const ApacheOptions& options, std::string& error);
    bool launch(const ApacheOptions& options, std::string& error);

    TempDir dir_;
    ServerProcess process_;
    ServerCertificates certificates_;
    std::filesystem::path documentRoot_;
    std::string host_ = "127.0.0.1";
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vandra::test
