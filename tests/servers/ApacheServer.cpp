/*
 * Runs a private Apache for a test: it lays out a temporary directory, writes a configuration
 * there and keeps apache2 as a foreground child process. start() calls setUp() once for the files
 * that outlast a retry, then launch() up to three times; each launch picks new ports, rewrites
 * httpd.conf and waits until the listeners answer. The configuration is joined from text templates
 * whose {{NAME}} marks ServerFiles::fill replaces, with the caller's extra lines last. A server
 * that fails to come up is stopped before the next try.
 */
#include "ApacheServer.h"

#include <unistd.h>

#include <system_error>

#include "LoopbackPorts.h"
#include "ServerFiles.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

const char kApache[] = "/usr/sbin/apache2";
const char kHtpasswd[] = "/usr/bin/htpasswd";
constexpr int kAttempts = 3;
// Counts for each attempt, not for start() as a whole: three attempts that all time out take about
// three times this long.
constexpr auto kReadyLimit = ServerProcess::kStartLimit;

// A self-contained configuration: Debian's apache2.conf needs the variables
// of its init script and would serve the system's own sites.
const char kConfig[] = R"conf(ServerRoot "{{DIR}}"
ServerName localhost
Listen {{HOST}}:{{HTTP}}
PidFile "{{DIR}}/run/httpd.pid"
DefaultRuntimeDir "{{DIR}}/run"
ErrorLog "{{DIR}}/logs/error.log"
LogLevel info
LoadModule mpm_prefork_module {{MODULES}}/mod_mpm_prefork.so
LoadModule authn_core_module {{MODULES}}/mod_authn_core.so
LoadModule authn_file_module {{MODULES}}/mod_authn_file.so
LoadModule authz_core_module {{MODULES}}/mod_authz_core.so
LoadModule authz_user_module {{MODULES}}/mod_authz_user.so
LoadModule authz_host_module {{MODULES}}/mod_authz_host.so
LoadModule auth_basic_module {{MODULES}}/mod_auth_basic.so
LoadModule alias_module {{MODULES}}/mod_alias.so
LoadModule cgi_module {{MODULES}}/mod_cgi.so
LoadModule env_module {{MODULES}}/mod_env.so
LoadModule mime_module {{MODULES}}/mod_mime.so
LoadModule headers_module {{MODULES}}/mod_headers.so
LoadModule rewrite_module {{MODULES}}/mod_rewrite.so
LoadModule dir_module {{MODULES}}/mod_dir.so
LoadModule filter_module {{MODULES}}/mod_filter.so
LoadModule deflate_module {{MODULES}}/mod_deflate.so
User www-data
Group www-data
StartServers 2
MinSpareServers 1
MaxSpareServers 4
KeepAlive On
LogFormat "%h %l %u %t \"%r\" %>s %b" common
CustomLog "{{DIR}}/logs/access.log" common
TypesConfig /etc/mime.types
DocumentRoot "{{ROOT}}"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "{{ROOT}}">
    Require all granted
</Directory>
)conf";

// The main configuration denies the file system outside the document root, so cgi-bin needs its
// own grant as well as ExecCGI. The alias names the one program, not its directory.
const char kCgi[] = R"conf(ScriptAlias /cgi-bin/vandra "{{DIR}}/cgi-bin/vandra"
<Directory "{{DIR}}/cgi-bin">
    Options +ExecCGI
    Require all granted
</Directory>
<Location /cgi-bin/vandra>
    CGIPassAuth On
</Location>
)conf";

// The virtual host sets just the TLS directives and takes the document root and the CGI alias from
// the main server, so both ports serve the same content. mod_socache_shmcb is loaded because the
// shmcb session cache needs it.
const char kTls[] = R"conf(LoadModule socache_shmcb_module {{MODULES}}/mod_socache_shmcb.so
LoadModule ssl_module {{MODULES}}/mod_ssl.so
Listen {{HOST}}:{{HTTPS}}
SSLSessionCache "shmcb:{{DIR}}/run/ssl_scache(512000)"
<VirtualHost {{HOST}}:{{HTTPS}}>
    SSLEngine on
    SSLCertificateFile "{{CERT}}"
    SSLCertificateKeyFile "{{KEY}}"
</VirtualHost>
)conf";

// What webmail/site/apache-webmail.conf sets for the site's own files.
const char kWebMail[] = R"conf(<Directory "{{ROOT}}">
    <Files "vandra.css">
        Header set Cache-Control "max-age=86400"
    </Files>
    AddOutputFilterByType DEFLATE text/html text/css
</Directory>
)conf";

// The expression holds when the query string has no "-auth" anywhere: a query of "-list" is
// compressed, "-auth" or "x-auth=1" is not.
const char kWebMailPages[] = R"conf(<Location /cgi-bin/vandra>
    <If "%{QUERY_STRING} !~ /-auth/">
        AddOutputFilterByType DEFLATE text/html
    </If>
</Location>
)conf";

}  // namespace

// The result is finished text for extraConfig, which launch() adds without filling it. The
// document root must therefore be known before start() and match the one served, or the rules
// apply to other files.
std::string ApacheServer::webMailConfig(const std::filesystem::path& documentRoot,
                                        bool compressPages) {
    const std::map<std::string, std::string> values = {{"ROOT", documentRoot.string()}};
    return ServerFiles::fill(kWebMail, values) + (compressPages ? kWebMailPages : "");
}

std::unique_ptr<ApacheServer> ApacheServer::start(const ApacheOptions& options,
                                                  std::string& error) {
    if (::access(kApache, X_OK) != 0) {
        error = std::string(kApache) + " is missing: run scripts/install-deps";
        return nullptr;
    }
    std::unique_ptr<ApacheServer> server(new ApacheServer());
    if (!server->setUp(options, error)) return nullptr;
    std::string lastError;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (server->launch(options, lastError)) return server;
        // After a timeout apache may still be running; it has to end before the next launch
        // rewrites httpd.conf and starts another in the same directory.
        server->process_.stop();
    }
    error = "apache did not start: " + lastError;
    return nullptr;
}

// Stopping happens in the body, before the members are destroyed, so the directory with the
// configuration and logs outlasts the server that uses it.
ApacheServer::~ApacheServer() {
    stop();
}

bool ApacheServer::stop() {
    return process_.stop();
}

bool ApacheServer::setUp(const ApacheOptions& options, std::string& error) {
    const std::filesystem::path& dir = dir_.path();
    documentRoot_ = options.documentRoot.empty() ? dir / "htdocs" : options.documentRoot;
    if (!ServerFiles::makeDirectory(dir, "", "", 0755, error) ||
        !ServerFiles::reachableByAll(dir, error) ||
        !ServerFiles::makeDirectory(dir / "run", "", "", 0755, error) ||
        !ServerFiles::makeDirectory(dir / "logs", "", "", 0755, error) ||
        !ServerFiles::makeDirectory(documentRoot_, "", "", 0755, error)) {
        return false;
    }
    // launch() puts the certificate and key paths into the configuration, so the files must exist
    // by then.
    if (options.tls && !certificates_.create(dir, error)) return false;
    if (!options.cgiProgram.empty()) {
        if (!ServerFiles::makeDirectory(dir / "cgi-bin", "", "", 0755, error)) return false;
        std::error_code failed;
        std::filesystem::copy_file(options.cgiProgram, dir / "cgi-bin" / "vandra",
                                   std::filesystem::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "cannot copy the CGI program " + options.cgiProgram.string() + ": " +
                    failed.message();
            return false;
        }
        // The bits add up to 0755: 0700 for the owner, 0050 for the group and 0005 for others. The
        // program runs as www-data, which needs read and execute on a copy it does not own.
        std::filesystem::permissions(
            dir / "cgi-bin" / "vandra",
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec,
            failed);
    }
    return true;
}

bool ApacheServer::launch(const ApacheOptions& options, std::string& error) {
    // Two ports are asked for even without TLS; the second is then dropped and httpsPort_ is 0,
    // which tells the wait loop below to skip HTTPS.
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(2, error);
    if (ports.size() != 2) return false;
    httpPort_ = ports[0];
    httpsPort_ = options.tls ? ports[1] : 0;
    const std::filesystem::path& dir = dir_.path();
    const std::map<std::string, std::string> values = {{"DIR", dir.string()},
                                                       {"HOST", host_},
                                                       {"HTTP", std::to_string(httpPort_)},
                                                       {"HTTPS", std::to_string(httpsPort_)},
                                                       {"ROOT", documentRoot_.string()},
                                                       {"MODULES", "/usr/lib/apache2/modules"},
                                                       {"CERT", certificates_.certFile().string()},
                                                       {"KEY", certificates_.keyFile().string()}};
    std::string config = ServerFiles::fill(kConfig, values);
    if (!options.cgiProgram.empty()) {
        config += ServerFiles::fill(kCgi, values);
        for (const auto& [name, value] : options.cgiEnvironment) {
            config += "SetEnv " + name + " \"" + value + "\"\n";
        }
    }
    if (options.tls) config += ServerFiles::fill(kTls, values);
    config += options.extraConfig;
    if (!config.empty() && config.back() != '\n') config += '\n';
    if (!ServerFiles::write(dir / "httpd.conf", config, 0644, error)) return false;

    // Taken anew on each launch, so startTime_ leaves out setUp() and failed attempts.
    const auto begin = Clock::now();
    // In the foreground the pid we hold is the parent's; the server process
    // runs in a group of its own, so its shutdown signal to that group does
    // not reach the test program.
    if (!process_.start({kApache, "-f", (dir / "httpd.conf").string(), "-DFOREGROUND"},
                        dir / "logs" / "apache.out", error)) {
        return false;
    }
    for (const auto deadline = begin + kReadyLimit; Clock::now() < deadline;) {
        // Looked at before the ports on each pass: an apache that ended at once, say over a
        // refused directive, is reported right away with its output and error log instead of using
        // up the whole limit.
        if (!process_.running()) {
            error = "apache2 ended (" + process_.endedHow() + ")" +
                    ServerProcess::tail(dir / "logs" / "apache.out") +
                    ServerProcess::tail(errorLog());
            return false;
        }
        // With TLS, an answer on the HTTP port alone is not enough, and the next pass asks both
        // again. Each wait is limited to 50 ms so that a process that ended is noticed soon.
        if (LoopbackPorts::waitForListener(host_, httpPort_, std::chrono::milliseconds(50)) &&
            (httpsPort_ == 0 ||
             LoopbackPorts::waitForListener(host_, httpsPort_, std::chrono::milliseconds(50)))) {
            startTime_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
            return true;
        }
    }
    error = "apache2 did not listen on " + host_ + ":" + std::to_string(httpPort_) + " " +
            ServerProcess::withinStartLimit() + ServerProcess::tail(errorLog());
    return false;
}

bool ApacheServer::writePasswordFile(const std::filesystem::path& file, const std::string& user,
                                     const std::string& password, std::string& error) {
    // -c creates the file afresh, so it holds this one user whatever was there before. The tool's
    // output goes to a file beside it, removed on success and quoted in the error on failure.
    const int status =
        ServerProcess::run({kHtpasswd, "-B", "-b", "-c", file.string(), user, password},
                           file.string() + ".out", std::chrono::seconds(10), error);
    if (status != 0) {
        if (error.empty()) error = "htpasswd failed" + ServerProcess::tail(file.string() + ".out");
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(file.string() + ".out", ignored);
    std::filesystem::permissions(
        file,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
            std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        ignored);
    return true;
}

}  // namespace vandra::test
