#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "LoopbackListener.h"

namespace vandra::test {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(20);

// Line ends and control bytes shown as escapes, so a failure message is readable.
std::string visible(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// --- Session ---------------------------------------------------------------

bool ScriptedPeer::Session::fail(std::string reason) {
    std::lock_guard lock(peer_.mutex_);
    if (peer_.failure_.empty()) peer_.failure_ = std::move(reason);
    return false;
}

// One receive into the unread bytes; false with the reason reported when the
// client closed, went silent past the deadline or failed.
bool ScriptedPeer::Session::fill() {
    if (!peer_.ensureClient()) return false;
    for (;;) {
        if (!peer_.waitFor(peer_.client_, POLLIN)) {
            return fail("timed out waiting for the client (unread: \"" + visible(peer_.unread_) +
                        "\")");
        }
        char chunk[65536];
        const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return fail("client closed (unread: \"" + visible(peer_.unread_) + "\")");
        if (n < 0) return fail("receive failed: " + std::string(std::strerror(errno)));
        peer_.record(chunk, static_cast<std::size_t>(n));
        peer_.unread_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool ScriptedPeer::Session::send(std::string_view bytes) {
    if (!peer_.ensureClient())
        return fail("no client connected to send \"" + visible(bytes) + "\"");
    while (!bytes.empty()) {
        if (!peer_.waitFor(peer_.client_, POLLOUT)) {
            return fail("client did not take \"" + visible(bytes) + "\" in time");
        }
        const ssize_t n =
            ::send(peer_.client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return fail("send failed: " + std::string(std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ScriptedPeer::Session::readLine(std::string& line) {
    for (;;) {
        const std::size_t end = peer_.unread_.find('\n');
        if (end != std::string::npos) {
            line = peer_.unread_.substr(0, end + 1);
            peer_.unread_.erase(0, end + 1);
            return true;
        }
        if (!fill()) return false;
    }
}

bool ScriptedPeer::Session::readBytes(std::size_t count, std::string& bytes) {
    while (peer_.unread_.size() < count) {
        if (!fill()) return false;
    }
    bytes = peer_.unread_.substr(0, count);
    peer_.unread_.erase(0, count);
    return true;
}

bool ScriptedPeer::Session::readToEnd(std::string& bytes) {
    if (!peer_.ensureClient()) return fail("no client connected");
    for (;;) {
        if (!peer_.waitFor(peer_.client_, POLLIN)) return fail("client did not close in time");
        char chunk[65536];
        const ssize_t n = ::recv(peer_.client_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        peer_.record(chunk, static_cast<std::size_t>(n));
        peer_.unread_.append(chunk, static_cast<std::size_t>(n));
    }
    bytes = std::move(peer_.unread_);
    peer_.unread_.clear();
    return true;
}

// --- the peer --------------------------------------------------------------

ScriptedPeer::ScriptedPeer() {
    const LoopbackListener listener = listenOnLoopback(16);
    listener_ = listener.socket;
    if (listener_ < 0) {
        failure_ = listener.error;
        return;
    }
    port_ = listener.port;
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    dropClient();
    if (listener_ >= 0) ::close(listener_);
}

ScriptedPeer& ScriptedPeer::send(std::string text) {
    return custom([text = std::move(text)](Session& s) { return s.send(text); });
}

ScriptedPeer& ScriptedPeer::expectLine(std::string expected) {
    return custom([expected = std::move(expected)](Session& s) {
        std::string line;
        if (!s.readLine(line)) return false;
        if (withoutLineEnd(line) == expected) return true;
        return s.fail("expected line \"" + visible(expected) + "\", got \"" + visible(line) + "\"");
    });
}

ScriptedPeer& ScriptedPeer::readLine() {
    return custom([](Session& s) {
        std::string line;
        return s.readLine(line);
    });
}

ScriptedPeer& ScriptedPeer::readUntilLine(std::string last) {
    return custom([last = std::move(last)](Session& s) {
        std::string line;
        do {
            if (!s.readLine(line)) return false;
        } while (withoutLineEnd(line) != last);
        return true;
    });
}

ScriptedPeer& ScriptedPeer::readBytes(std::size_t count) {
    return custom([count](Session& s) {
        std::string bytes;
        return s.readBytes(count, bytes);
    });
}

ScriptedPeer& ScriptedPeer::readToEnd() {
    return custom([](Session& s) {
        std::string bytes;
        return s.readToEnd(bytes);
    });
}

ScriptedPeer& ScriptedPeer::sleep(std::chrono::milliseconds pause) {
    return custom([this, pause](Session&) {
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                kSlice, until - std::chrono::steady_clock::now()));
        }
        return !stop_;
    });
}

ScriptedPeer& ScriptedPeer::close() {
    return custom([this](Session&) {
        dropClient();
        return true;
    });
}

void ScriptedPeer::Session::reset() {
    if (peer_.client_ < 0) return;
    // A zero linger time makes close() send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(peer_.client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer_.client_);
    peer_.client_ = -1;
    peer_.unread_.clear();
}

ScriptedPeer& ScriptedPeer::reset() {
    return custom([](Session& session) {
        session.reset();
        return true;
    });
}

ScriptedPeer& ScriptedPeer::custom(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

ScriptedPeer& ScriptedPeer::stepTimeout(std::chrono::milliseconds limit) {
    stepTimeout_ = limit;
    return *this;
}

void ScriptedPeer::start() {
    if (thread_.joinable() || port_ == 0) return;
    thread_ = std::thread(&ScriptedPeer::run, this);
}

::testing::AssertionResult ScriptedPeer::join() {
    const bool started = thread_.joinable() || joined_;
    if (thread_.joinable()) thread_.join();
    joined_ = started;
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return ::testing::AssertionFailure() << "scripted peer: " << failure_;
    if (!started) return ::testing::AssertionFailure() << "scripted peer was never started";
    return ::testing::AssertionSuccess();
}

std::string ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void ScriptedPeer::run() {
    Session session(*this);
    for (auto& step : steps_) {
        if (stop_ || !step(session)) break;
    }
    dropClient();
}

bool ScriptedPeer::ensureClient() {
    if (client_ >= 0) return true;
    if (!waitFor(listener_, POLLIN)) {
        Session(*this).fail("no client connected in time");
        return false;
    }
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) {
        Session(*this).fail("accept failed: " + std::string(std::strerror(errno)));
        return false;
    }
    ++accepted_;
    unread_.clear();
    return true;
}

// Takes in what the client already sent before closing: closing over unread
// bytes would reset the connection and could cost the client our last reply.
void ScriptedPeer::dropClient() {
    if (client_ < 0) return;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        record(chunk, static_cast<std::size_t>(n));
    }
    ::close(client_);
    client_ = -1;
    unread_.clear();
}

bool ScriptedPeer::waitFor(int handle, short events) {
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout_;
    while (!stop_) {
        pollfd entry{handle, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return false;
}

void ScriptedPeer::record(const char* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    received_.append(bytes, count);
}

}  // namespace vandra::test
