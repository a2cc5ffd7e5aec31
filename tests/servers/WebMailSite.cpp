/*
 * Starts a private web mail site for one test and gives the tests the tools to talk to it.
 * WebMailSite::start() takes the running mail servers, prepares folders that Apache's user can
 * reach, starts Apache and only then writes the site file, because that file lives in a folder
 * known from the Apache object. get() and post() build request text and hand it to request(),
 * which does the socket work. loginCookie() and formToken() turn responses into the credentials
 * that later requests need, while hiddenField() picks values out of pages. The remaining functions
 * build messages, or run node and python3 as child processes and collect what they print.
 */
#include "servers/WebMailSite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "servers/ServerFiles.h"
#include "support/FileText.h"
#include "support/JsonString.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

}  // namespace

// A refused connection is reported in the head, not by an exception, so a test that checks the
// status line prints "connect failed" as its reason.
Response request(std::uint16_t port, const std::string& text) {
    Response response;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The limit counts for one recv() call, not for the whole response: a server that keeps
    // sending may take longer in total, and one that falls silent ends the read loop with what has
    // arrived so far.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        response.head = "connect failed";
        return response;
    }
    // send() may take only part of a large upload, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the test program. After such an error the response is still read.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string all;
    char block[65536];
    for (ssize_t n; (n = ::recv(fd, block, sizeof block, 0)) > 0;) all.append(block, n);
    ::close(fd);
    // The head loses the line end of its last field, which headerField() in the tests allows for.
    // Without a blank line in the response, everything becomes the head and the body stays empty.
    const std::size_t end = all.find("\r\n\r\n");
    response.head = all.substr(0, end);
    if (end != std::string::npos) response.body = all.substr(end + 4);
    return response;
}

std::string attachmentBytes() {
    std::string bytes;
    // 7 shares no factor with 256, so the 512 steps run through all byte values exactly twice: i =
    // 36 gives 252, i = 37 gives 259 & 255 = 3.
    for (int i = 0; i < 512; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    return bytes;
}

std::string base64(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The casts to unsigned char matter: a byte above 0x7F would otherwise be widened with its
        // sign and overwrite the other bits of the group. A single byte 0x41 gives 0x410000, whose
        // two upper six-bit groups are both 16, so the result is "QQ==".
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
        if (out.size() % 77 == 76) out += "\r\n";
    }
    return out;
}

std::string messageWithAttachment(const std::string& subject) {
    // The text part holds "1 < 2" so that a test can tell whether a page escapes message text.
    // Only the subject varies; tests recognise a message by it, since all bodies are the same.
    return "From: Ann <ann@example.test>\r\nTo: reader@example.test\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain\r\n\r\nThe report is attached.\r\n1 < 2\r\n--b1\r\n"
           "Content-Type: application/octet-stream; name=\"report.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"report.bin\"\r\n\r\n" +
           base64(attachmentBytes()) + "\r\n--b1--\r\n";
}

// The mail servers, and Apache running vandra as its CGI with a site file
// that names their ports.
std::unique_ptr<WebMailSite> WebMailSite::start(std::string& error, const std::string& siteExtra,
                                                bool compressPages) {
    auto site = std::unique_ptr<WebMailSite>(new WebMailSite);
    // The site keeps plain pointers to the mail servers and deletes neither, while Apache and the
    // work folder belong to it and go with it.
    site->dovecot = MailServers::dovecot();
    site->postfix = MailServers::postfix();
    if (site->dovecot == nullptr || site->postfix == nullptr) {
        error = MailServers::problem();
        return nullptr;
    }
    const std::filesystem::path cgiDirectory = site->work.path() / "cgi";
    // Apache's user has to pass through the work folder to reach the folders below it. A negative
    // answer does not end the start: the execute bit for others is added, which lets them pass
    // through without listing the folder.
    if (!ServerFiles::reachableByAll(site->work.path(), error)) {
        std::filesystem::permissions(site->work.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    // Mode 0700 leaves this folder to its owner www-data alone; the key file that seals the logins
    // is made in it.
    if (!ServerFiles::makeDirectory(cgiDirectory, "www-data", "", 0700, error)) return nullptr;
    ApacheOptions options;
    options.cgiProgram = vandraBinary();
    options.cgiEnvironment = {{"VANDRA_PATH", cgiDirectory.string()}};
    options.documentRoot = site->work.path() / "htdocs";
    std::filesystem::create_directories(options.documentRoot);
    std::filesystem::permissions(
        options.documentRoot,
        std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    // The site's own files beside each other, as they are installed.
    for (const char* name : {"login.html", "vandra.css"}) {
        // copy_file() throws if the target exists, which cannot happen in a document root made a
        // moment ago. The copy takes over the mode of the source file, so read permission for
        // others is added afterwards.
        std::filesystem::copy_file(sourceDir() + "/webmail/site/" + name,
                                   options.documentRoot / name);
        std::filesystem::permissions(options.documentRoot / name,
                                     std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);
    }
    options.extraConfig = ApacheServer::webMailConfig(options.documentRoot, compressPages);
    site->apache = ApacheServer::start(options, error);
    if (!site->apache) return nullptr;
    // Each setting is one line of name and value. The fixed part ends with a line end, so
    // siteExtra can start directly with a further setting.
    const std::string siteFile = "IMAP_PORT " + std::to_string(site->dovecot->imapPort()) +
                                 "\nPOP3_PORT " + std::to_string(site->dovecot->pop3Port()) +
                                 "\nSMTP_PORT " + std::to_string(site->postfix->smtpPort()) +
                                 "\nHOST 127.0.0.1\nDOMAIN example.test\nSTYLESHEET /vandra.css\n" + siteExtra;
    // This has to follow the start of Apache, because cgiBin() asks the Apache object for its
    // directory. No request is made before start() returns, so no page is built without the file.
    if (!ServerFiles::write(site->cgiBin() / "vandra.txt", siteFile, 0644, error)) return nullptr;
    return site;
}

std::string WebMailSite::base() const {
    return "http://127.0.0.1:" + std::to_string(apache->httpPort());
}

// The headers argument must consist of whole lines, each with its own line end, because the blank
// line that closes the head is added right behind it. HTTP/1.0 makes the server close the
// connection after the response, which is how request() knows its end.
Response WebMailSite::get(const std::string& target, const std::string& headers) const {
    return request(apache->httpPort(), "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                           std::to_string(apache->httpPort()) + "\r\n" + headers +
                                           "\r\n");
}

Response WebMailSite::post(const std::string& target, const std::string& type,
                           const std::string& body, const std::string& headers) const {
    return request(apache->httpPort(),
                   "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                       std::to_string(apache->httpPort()) + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
                       "\r\n" + body);
}

std::string WebMailSite::errorLog() const { return fileText(apache->errorLog()); }
std::string WebMailSite::accessLog() const { return fileText(apache->accessLog()); }
std::filesystem::path WebMailSite::cgiBin() const { return apache->directory() / "cgi-bin"; }

::testing::AssertionResult delivered(const WebMailSite& site, const MailUser& user,
                                     std::initializer_list<const char*> subjects) {
    // Stops at the first subject that cannot be delivered; the earlier ones stay in the mailbox.
    // Tests count on the order, taking the first subject to be message 1.
    for (const char* subject : subjects) {
        std::string error;
        if (site.dovecot->deliver(user.name, messageWithAttachment(subject), error).empty())
            return ::testing::AssertionFailure() << error;
    }
    return ::testing::AssertionSuccess();
}

std::string percentEncoded(const std::string& value, const std::string& kept,
                           const std::string& percent) {
    std::string out;
    for (const char c : value) {
        // The casts to unsigned char keep isalnum() within its defined range and the output at two
        // digits for bytes above 0x7F.
        if (std::isalnum(static_cast<unsigned char>(c)) || kept.find(c) != std::string::npos) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
            out += percent + hex;
        }
    }
    return out;
}

std::string linkValue(const std::string& value) {
    // "%25" is itself an escaped percent sign: "a+b" becomes "a%252Bb", which decodes first to
    // "a%2Bb" and then to "a+b".
    return percentEncoded(value, "@._", "%25");
}

std::string loginCookie(const WebMailSite& site, const MailUser& user) {
    const Response login = site.post("/cgi-bin/vandra?-cgi:-config&-imap&-html&-br&-post",
                                     "application/x-www-form-urlencoded",
                                     "vandra_user=" + percentEncoded(user.name, "") +
                                         "&vandra_pass=" + percentEncoded(user.password, ""),
                                     "Origin: " + site.base() + "\r\n");
    const std::string field = "\r\nSet-Cookie: ";
    const std::size_t at = login.head.find(field);
    if (at == std::string::npos) return {};
    const std::size_t start = at + field.size();
    // The attributes after the first semicolon are for the browser and are not sent back:
    // "vandra_login=ab; Path=/x" becomes "Cookie: vandra_login=ab" and a line end, ready to pass
    // as a headers argument.
    return "Cookie: " + login.head.substr(start, login.head.find(';', start) - start) + "\r\n";
}

std::string hiddenField(const std::string& page, const std::string& name, std::size_t from) {
    // The space after the name makes the match exact, so a search for vandra_uid does not stop at
    // vandra_uidl. The value is returned as it stands in the page, with no entities decoded.
    const std::string field = "name=" + name + " value=\"";
    const std::size_t at = page.find(field, from);
    if (at == std::string::npos) return {};
    const std::size_t start = at + field.size();
    return page.substr(start, page.find('"', start) - start);
}

std::string formToken(const WebMailSite& site, const std::string& headers) {
    // An Authorization line counts only when the request asks for Basic authentication, so -auth
    // is added for it; a Cookie line works without.
    const bool basic = headers.find("Authorization:") != std::string::npos;
    const Response list = site.get(
        std::string("/cgi-bin/vandra?-cgi:-config&-imap") + (basic ? "&-auth" : "") + "&-html&-br",
        headers);
    return hiddenField(list.body, "vandra_token");
}

BrowserRun browser(const std::string& script, const std::string& scenario,
                   const std::vector<std::pair<std::string, std::string>>& config) {
    std::string json = "{";
    for (const auto& [key, value] : config) {
        // The opening brace is the one character present before the first pair, so a comma is put
        // before every pair but the first.
        if (json.size() > 1) json += ",";
        json += jsonString(key) + ":" + jsonString(value);
    }
    json += "}";
    const std::string path = sourceDir() + "/tests/webmail/browser/" + script;
    // Error output is joined to the normal output, so a script that fails leaves its message in
    // found, where the tests print it.
    const std::string command = "node '" + path + "' " + scenario + " '" + json + "' 2>&1";
    BrowserRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
        run.found.append(block, n);
    const int status = ::pclose(pipe);
    // The code stays -1 if the process was ended by a signal or could not be started, so a check
    // for 0 fails in both cases.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool browserToolsInstalled() {
    return std::filesystem::exists(sourceDir() +
                                   "/tests/webmail/browser/node_modules/playwright-core");
}

bool browserToolsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::string pythonOnMessage(const std::string& program, const std::string& message,
                            std::initializer_list<std::string> arguments) {
    // The folder has to outlive the child process that reads the message from it; pclose() waits
    // for that process before the function returns.
    TempDir dir;
    std::string command =
        "python3 -c '" + program + "' '" + dir.write("message.eml", message) + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
        output.append(block, n);
    }
    ::pclose(pipe);
    return output;
}

std::string attachmentOf(const std::string& message, const std::string& fileName) {
    // The program writes to the binary buffer of the output, as print() would encode the bytes as
    // text. It uses double quotes only, because pythonOnMessage() puts it between single quotes
    // for the shell. No part of that name gives an empty result.
    return pythonOnMessage(
        "import email,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],\"rb\"))\n"
        "for p in m.walk():\n"
        "    if p.get_filename()==sys.argv[2]: "
        "sys.stdout.buffer.write(p.get_payload(decode=True))\n",
        message, {fileName});
}

std::string messageWith(const Maildir& maildir, std::size_t count, const std::string& text) {
    for (const auto& path : maildir.waitForMessages(count)) {
        const std::string message = Maildir::read(path);
        if (message.find(text) != std::string::npos) return message;
    }
    return {};
}

}  // namespace vandra::test
