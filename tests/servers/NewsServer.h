// NewsServer: a real INN 2 news server on 127.0.0.1 for the integration
// tests (NNTP, RFC 3977), where posting needs AUTHINFO USER/PASS (RFC 4643).
//
// It runs from a fresh temporary directory that holds its whole
// configuration, history, spool and logs (the INNCONF variable points innd
// and its tools there; nothing under /etc/news or /var/lib/news is used), on
// a free port picked at start. innd is started as root and runs as the
// system user "news"; every reader connection gets an nnrpd of its own on
// the same port. Readers may read without a login; posting needs one of the
// users alice/secret or bob/hunter2. The groups are "local.test" and
// "local.other".
//
// start() returns null and sets error (with the end of the server's logs)
// when INN is missing (scripts/install-news-server installs it), the test is
// not run as root, or the server does not greet within 10 seconds. shared()
// gives the one server of a test program, started on first use and stopped
// when the program ends. The destructor stops the server (ctlinnd shutdown,
// then the signals of ServerProcess, bounded) and removes the directory.
//
// article() reads a group back with the harness's own client (LineClient),
// independent of vandra's classes: the newest article whose Subject line is
// the given text, as the server stores it (dot-stuffing removed, lines ended
// with CR LF).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {

struct NewsUser {
    std::string name;
    std::string password;
};

class NewsServer {
public:
    static std::unique_ptr<NewsServer> start(std::string& error);
    static NewsServer* shared();
    // Why shared() returned null.
    static const std::string& problem();

    ~NewsServer();
    NewsServer(const NewsServer&) = delete;
    NewsServer& operator=(const NewsServer&) = delete;

    const std::string& host() const { return host_; }  // "127.0.0.1"
    std::uint16_t port() const { return port_; }
    const NewsUser& alice() const { return alice_; }
    const NewsUser& bob() const { return bob_; }
    static constexpr const char* kGroup = "local.test";
    static constexpr const char* kOtherGroup = "local.other";

    // The article, or empty (and error) when the group holds none with that subject.
    std::string article(const std::string& group, const std::string& subject,
                        std::string& error) const;

    const std::filesystem::path& directory() const { return dir_.path(); }
    std::filesystem::path configFile() const { return dir_.path() / "etc" / "inn.conf"; }
    bool stop();

private:
    NewsServer() = default;
    bool setUp(std::string& error);
    bool launch(std::string& error);
    std::string logs() const;
    std::filesystem::path historyDirectory() const { return dir_.path() / "db"; }

    TempDir dir_;
    ServerProcess process_;
    std::string host_ = "127.0.0.1";
    std::uint16_t port_ = 0;
    bool historyMade_ = false;
    NewsUser alice_{"alice", "secret"};
    NewsUser bob_{"bob", "hunter2"};
};

}  // namespace vandra::test
