// The five steps of a web mail session in headless Chromium (playwright-core,
// bench/webmail/steps.js): log in and see the inbox, open a message with an
// attachment, download its 50 KB attachment, delete it and see the list
// again, open the compose form. vandra runs behind Apache with the test
// harness's Dovecot and Postfix (tests/servers/WebMailSite); where Roundcube
// is installed (Debian's roundcube with sqlite and PHP for Apache), the same
// steps run against it on the same Dovecot in the same run, each web mail
// with a user of its own holding the same messages, and the ratios are
// printed. Needs root (the servers of the test harness) and
// scripts/install-browser-tests.
//
//   build/bench/WebMailStepsBench [RUNS] [MESSAGES] [nocache] [deflate]
//                                 (default 5 runs, 1000 messages)
//
// The browser keeps what the sites let it keep (vandra's stylesheet, as
// webmail/site/apache-webmail.conf sets it up; Roundcube's files as its own
// set-up says) from the run that is not counted on; requests for any other
// host go to a proxy on loopback where nothing listens. With "nocache" every
// request is routed through the driver instead, which turns the browser's
// cache off: every page loads all it links, each time. With "deflate" both
// Apaches compress pages, styles and scripts for the browser (mod_deflate).
//
// With BEFORE naming another build's vandra (and BEFORE_SITE that build's
// webmail/site folder, for its stylesheet), that program runs too, behind an
// Apache of its own on the same Dovecot in the same run, as "vandra before".
//
// The mailbox: MESSAGES messages, every tenth with a 50 KB attachment, every
// seventh with an HTML alternative, every fifth with a UTF-8 subject and
// name and a Latin-1 text, every third a reply in a thread. Each run opens
// and deletes another of the newest messages with an attachment, so that
// every web mail shows it on its first page.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "servers/LoopbackPorts.h"
#include "servers/ServerFiles.h"
#include "servers/WebMailSite.h"
#include "support/JsonString.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

using namespace vandra::test;

namespace {

std::string tag(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "M%04d", i);
    return text;
}

std::string attachmentData(int i) {
    std::string bytes;
    bytes.reserve(50 * 1024);
    for (int n = 0; bytes.size() < 50 * 1024; ++n) bytes += static_cast<char>((n * 31 + i) & 0xFF);
    return bytes;
}

std::string message(int i) {
    const bool attachment = i % 10 == 0;
    const bool html = i % 7 == 0;
    const bool foreign = i % 5 == 0;
    const bool reply = i % 3 == 0 && i > 1;
    std::string subject = (reply ? "Re: " : "") + std::string("Thread ") + std::to_string(i / 3) +
                          " " + tag(i) + (attachment ? " report attached" : "");
    std::string from =
        "Sender " + std::to_string(i % 40) + " <sender" + std::to_string(i % 40) + "@example.test>";
    if (foreign) {
        subject = "=?utf-8?b?" + base64("Grüße – Überblick ") + "?= " + subject;
        from = "=?utf-8?q?J=C3=B6rg_=C3=9Cberall?= <joerg@example.test>";
    }
    char date[64];
    std::snprintf(date, sizeof date, "Date: Mon, %d Jan 2024 %02d:%02d:00 +0000\r\n",
                  1 + i / 1440 % 28, i / 60 % 24, i % 60);
    std::string head = "From: " + from + "\r\nTo: reader@example.test\r\nSubject: " + subject +
                       "\r\n" + date + "Message-ID: <" + std::to_string(i) +
                       "@example.test>\r\nMIME-Version: 1.0\r\n";
    if (reply) {
        head += "In-Reply-To: <" + std::to_string(i - 1) + "@example.test>\r\nReferences: <" +
                std::to_string(i - 1) + "@example.test>\r\n";
    }
    std::string text = foreign ? "Sch\xF6ne Gr\xFC\xDF"
                                 "e aus der Stra\xDF"
                                 "e.\r\n"
                               : "";
    for (int line = 0; line < 12; ++line) {
        text += "Line " + std::to_string(line) + " of message " + std::to_string(i) +
                ", with the words a person writes.\r\n";
    }
    const std::string textPart =
        "Content-Type: text/plain; charset=" + std::string(foreign ? "iso-8859-1" : "us-ascii") +
        "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    std::string body = textPart;
    if (html) {
        body = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n" + textPart +
               "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Message <b>" +
               std::to_string(i) +
               "</b> in <i>HTML</i>.</p><p>Grüße</p></body></html>\r\n"
               "--alt--\r\n";
    }
    if (attachment) {
        body = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + body +
               "--mix\r\nContent-Type: application/octet-stream; name=\"report-" + tag(i) +
               ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: "
               "attachment; filename=\"report-" +
               tag(i) + ".bin\"\r\n\r\n" + base64(attachmentData(i)) + "\r\n--mix--\r\n";
    }
    return head + body;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Roundcube behind an Apache of its own with PHP, its files in a folder of
// the run: none of the system's Apache or Roundcube configuration is used.
class Roundcube {
public:
    static bool installed() {
        return std::filesystem::exists("/usr/share/roundcube/SQL/sqlite.initial.sql") &&
               std::filesystem::exists("/var/lib/roundcube/public_html") &&
               std::filesystem::exists("/usr/lib/apache2/modules/libphp8.2.so");
    }

    bool start(std::uint16_t imapPort, bool compress, std::string& error) {
        const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(1, error);
        if (ports.empty()) return false;
        port_ = ports[0];
        const std::filesystem::path dir = dir_.path();
        ::chmod(dir.c_str(), 0755);
        for (const char* sub : {"config", "db", "logs", "temp", "run", "alogs"}) {
            std::filesystem::create_directories(dir / sub);
        }
        const std::string d = dir.string();
        if (run("sqlite3 '" + d +
                "/db/roundcube.db' < /usr/share/roundcube/SQL/sqlite.initial.sql") != 0 ||
            run("chown -R www-data:www-data '" + d + "/db' '" + d + "/logs' '" + d + "/temp'") !=
                0 ||
            run("cp /etc/roundcube/defaults.inc.php /etc/roundcube/mimetypes.php '" + d +
                "/config/'") != 0) {
            error = "Roundcube: the database or the configuration could not be made";
            return false;
        }
        const std::string settings =
            "<?php\n$config = [];\n"
            "$config['db_dsnw'] = 'sqlite:///" +
            d +
            "/db/roundcube.db?mode=0640';\n"
            "$config['imap_host'] = '127.0.0.1:" +
            std::to_string(imapPort) +
            "';\n"
            "$config['smtp_host'] = '';\n"
            "$config['des_key'] = 'a-24-character-test-key!';\n"
            "$config['plugins'] = [];\n$config['skin'] = 'elastic';\n"
            "$config['enable_spellcheck'] = false;\n"
            "$config['log_dir'] = '" +
            d + "/logs/';\n$config['temp_dir'] = '" + d +
            "/temp/';\n"
            "$config['enable_installer'] = false;\n$config['mail_pagesize'] = 50;\n";
        const std::string m = "/usr/lib/apache2/modules";
        const std::string httpd =
            "ServerRoot \"" + d +
            "\"\nServerName localhost\nListen 127.0.0.1:" + std::to_string(port_) + "\nPidFile \"" +
            d + "/run/httpd.pid\"\nDefaultRuntimeDir \"" + d + "/run\"\nErrorLog \"" + d +
            "/alogs/error.log\"\n" + "LoadModule mpm_prefork_module " + m +
            "/mod_mpm_prefork.so\n" + "LoadModule authz_core_module " + m + "/mod_authz_core.so\n" +
            "LoadModule alias_module " + m + "/mod_alias.so\n" + "LoadModule env_module " + m +
            "/mod_env.so\n" + "LoadModule mime_module " + m + "/mod_mime.so\n" +
            "LoadModule dir_module " + m + "/mod_dir.so\n" + "LoadModule rewrite_module " + m +
            "/mod_rewrite.so\n" + "LoadModule php_module " + m + "/libphp8.2.so\n" +
            "LoadModule headers_module " + m + "/mod_headers.so\n" + "LoadModule expires_module " +
            m + "/mod_expires.so\n" +
            (compress ? "LoadModule filter_module " + m + "/mod_filter.so\nLoadModule " +
                            "deflate_module " + m +
                            "/mod_deflate.so\nAddOutputFilterByType DEFLATE text/html "
                            "text/plain text/css text/javascript application/javascript "
                            "application/json image/svg+xml\n"
                      : std::string()) +
            "User www-data\nGroup www-data\nTypesConfig /etc/mime.types\n"
            "DirectoryIndex index.php\n<FilesMatch \"\\.php$\">\n    SetHandler "
            "application/x-httpd-php\n</FilesMatch>\n<Directory />\n    AllowOverride None\n"
            "    Require all denied\n</Directory>\nDocumentRoot "
            "\"/var/lib/roundcube/public_html\"\n"
            "<Directory \"/var/lib/roundcube/public_html\">\n    Options +FollowSymLinks\n"
            "    AllowOverride All\n    Require all granted\n</Directory>\n"
            "SetEnv ROUNDCUBE_CONFIG_DIR " +
            d + "/config\n";
        if (!ServerFiles::write(dir / "config" / "config.inc.php", settings, 0644, error) ||
            !ServerFiles::write(dir / "httpd.conf", httpd, 0644, error)) {
            return false;
        }
        if (run("apache2 -f '" + d + "/httpd.conf' -k start") != 0 ||
            !LoopbackPorts::waitForListener("127.0.0.1", port_, std::chrono::seconds(10))) {
            error = "Roundcube: its Apache did not start (" + d + "/alogs/error.log)";
            return false;
        }
        started_ = true;
        return true;
    }
    ~Roundcube() {
        if (started_) run("apache2 -f '" + dir_.path().string() + "/httpd.conf' -k stop");
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    bool started_ = false;
};

std::string target(const std::string& name, const std::string& kind, const std::string& base,
                   const MailUser& user, const std::vector<std::string>& subjects) {
    std::string list;
    for (const std::string& subject : subjects)
        list += (list.empty() ? "" : ",") + jsonString(subject);
    return "{\"name\":" + jsonString(name) + ",\"kind\":" + jsonString(kind) +
           ",\"base\":" + jsonString(base) + ",\"user\":" + jsonString(user.name) +
           ",\"password\":" + jsonString(user.password) + ",\"subjects\":[" + list + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    bool cache = true;
    bool compress = false;
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "nocache") {
            cache = false;
        } else if (word == "deflate") {
            compress = true;
        } else {
            std::cerr << "unknown word '" << word << "': nocache or deflate\n";
            return 2;
        }
    }
    if (count < 10 * (runs + 1)) {
        std::cerr << "needs at least " << 10 * (runs + 1) << " messages for " << runs << " runs\n";
        return 2;
    }
    if (!std::filesystem::exists(sourceDir() +
                                 "/tests/webmail/browser/node_modules/playwright-core")) {
        std::cerr << "playwright-core is missing: run scripts/install-browser-tests\n";
        return 1;
    }
    std::string error;
    const auto site = WebMailSite::start(error, "", compress);
    if (!site) {
        std::cerr << "the web mail site: " << error << "\n";
        return 1;
    }
    const MailUser own = site->dovecot->addUser();
    const MailUser peer = site->dovecot->addUser();
    const MailUser old = site->dovecot->addUser();
    const char* beforeProgram = std::getenv("BEFORE");
    const char* beforeSite = std::getenv("BEFORE_SITE");
    std::unique_ptr<WebMailSite> before;
    if (beforeProgram != nullptr) {
        before = WebMailSite::start(error, "", compress);
        if (!before) {
            std::cerr << "the web mail site before: " << error << "\n";
            return 1;
        }
        std::error_code failed;
        const auto overwrite = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(beforeProgram, before->cgiBin() / "vandra", overwrite, failed);
        for (const char* name : {"login.html", "vandra.css"}) {
            if (beforeSite == nullptr || failed) break;
            std::filesystem::copy_file(std::filesystem::path(beforeSite) / name,
                                       before->work.path() / "htdocs" / name, overwrite, failed);
        }
        if (failed) {
            std::cerr << "BEFORE: " << failed.message() << "\n";
            return 1;
        }
    }
    for (const MailUser* user : {&own, &peer, &old}) {
        if (user == &old && !before) continue;
        for (int i = 1; i <= count; ++i) {
            if (site->dovecot->deliver(user->name, message(i), error).empty()) {
                std::cerr << "deliver: " << error << "\n";
                return 1;
            }
        }
        // Where a deleted message goes in the peer; the same folder for both.
        site->dovecot->deliver(user->name, message(1), error, "Trash");
    }
    // The newest messages with an attachment: one per run, and one for the
    // run that is not counted.
    std::vector<std::string> subjects;
    for (int run = 0; run <= runs; ++run) subjects.push_back(tag(count / 10 * 10 - 10 * run));

    std::string targets = target("vandra", "vandra", site->base(), own, subjects);
    if (before) targets += "," + target("vandra before", "vandra", before->base(), old, subjects);
    Roundcube roundcube;
    if (Roundcube::installed()) {
        if (!roundcube.start(site->dovecot->imapPort(), compress, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        targets += "," + target("Roundcube", "roundcube", roundcube.base(), peer, subjects);
    } else {
        std::cout << "Roundcube is not installed: vandra alone (see bench/README.md)\n";
    }
    // Where the browser's requests for other hosts go: a loopback port that
    // was free a moment ago, so nothing answers there.
    const std::vector<std::uint16_t> nowhere = LoopbackPorts::freePorts(1, error);
    if (nowhere.empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << count
              << " messages (every 10th with a 50 KB attachment, every 7th with HTML, "
                 "every 5th non-ASCII, every 3rd a reply in a thread); browser cache "
              << (cache ? "on" : "off") << ", compression " << (compress ? "on" : "off")
              << "; load before: " << std::flush;
    run("cut -d' ' -f1-3 /proc/loadavg");
    const std::string config =
        "{\"chromium\":\"/usr/bin/chromium\",\"runs\":" + std::to_string(runs) +
        ",\"cache\":" + (cache ? "true" : "false") + ",\"nowhere\":" + std::to_string(nowhere[0]) +
        ",\"targets\":[" + targets + "]}";
    const std::string command = "NODE_PATH='" + sourceDir() +
                                "/tests/webmail/browser/node_modules' node '" + sourceDir() +
                                "/bench/webmail/steps.js' '" + config + "'";
    const int result = run(command);
    std::cout << "load after: " << std::flush;
    run("cut -d' ' -f1-3 /proc/loadavg");
    return result;
}
