// IntrospectionEndpoint: the authorization server's token-introspection
// endpoint (RFC 7662) for the OAuth tests, served on 127.0.0.1 (a free port)
// by a thread of the test process, so that a real server (Dovecot's oauth2
// passdb) can check the tokens a test hands out.
//
//   IntrospectionEndpoint endpoint;
//   ASSERT_TRUE(endpoint.start(error)) << error;
//   endpoint.addToken("tok-1", "user1", std::chrono::hours(1));
//   ... DovecotServer with Options::oauthIntrospection = endpoint.url() ...
//
// Every POST with a form body "token=..." (any path) is answered 200 with a
// JSON object: {"active":true,"username":...,"scope":"mail","exp":...} for a
// token that was added and has not expired, {"active":false} for any other.
// Other requests get 405. Each connection carries one request and is closed
// after the answer. A request is read up to kRequestLimit bytes and for at
// most kReadLimit; several connections are served side by side. The
// destructor stops the thread (within a tenth of a second) and closes every
// socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vandra::test {

class IntrospectionEndpoint {
public:
    static constexpr std::size_t kRequestLimit = 64 * 1024;
    static constexpr std::chrono::seconds kReadLimit{5};

    IntrospectionEndpoint() = default;
    ~IntrospectionEndpoint();
    IntrospectionEndpoint(const IntrospectionEndpoint&) = delete;
    IntrospectionEndpoint& operator=(const IntrospectionEndpoint&) = delete;

    bool start(std::string& error);
    std::string url() const;
    // A token for user, active for validFor from now (negative: expired).
    void addToken(const std::string& token, const std::string& user, std::chrono::seconds validFor);
    // How many tokens were asked about, active or not.
    int questions() const { return questions_; }

private:
    void serve();
    std::string answer(const std::string& request);

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    struct Grant {
        std::string user;
        std::chrono::system_clock::time_point expires;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Grant> grants_;
};

}  // namespace vandra::test
