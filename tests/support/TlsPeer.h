// TlsPeer: a TCP server on 127.0.0.1 (a free port) that plays the server's side
// of a conversation from a script, in a background thread, in the clear and
// then over TLS from a handshake() step on, or from the start.
//
//   TlsPeer peer(certs.serverCertificate(), certs.serverKey());
//   peer.send("220 ready\r\n").expectLine("STARTTLS").send("220 go\r\n")
//       .handshake().expectLine("EHLO x").close();
//   peer.start();
//   ... client connects to 127.0.0.1:peer.port() ...
//   EXPECT_TRUE(peer.join());
//
// One client; every wait ends at a deadline (stepTimeout, 5 s by default). A
// failed step ends the script and closes the client; join() reports it.
// received() holds what the client sent in the clear and, decrypted, over TLS;
// lines are compared without their line end. A client that sends before the
// handshake what belongs after it fails the handshake step.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vandra::test {

class TlsPeer {
  public:
    class Session {
    public:
        bool send(std::string_view bytes);
        bool readLine(std::string& line);
        bool readToEnd(std::string& bytes);  // until the client closes or ends TLS
        bool handshake();
        // Waits for the first bytes of the client's handshake and takes them in.
        bool readHandshakeStart();
        bool fail(std::string reason);

    private:
        friend class TlsPeer;
        explicit Session(TlsPeer& peer) : peer_(peer) {}
        bool fill();  // one receive (plain or decrypted) into the unread bytes
        TlsPeer& peer_;
    };
    using Step = std::function<bool(Session&)>;

    TlsPeer(std::string certificateFile, std::string keyFile);  // listens at once
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    TlsPeer& send(std::string text);
    TlsPeer& expectLine(std::string line);
    TlsPeer& handshake();
    TlsPeer& readHandshakeStart();
    TlsPeer& readToEnd();
    TlsPeer& sleep(std::chrono::milliseconds pause);
    // Sends close_notify when TLS is on, then closes.
    TlsPeer& close();
    // Closes the socket with no close_notify, as many servers do.
    TlsPeer& closeBare();
    TlsPeer& custom(Step step);

    // Asks the client for a certificate, checked against caFile, not required.
    TlsPeer& requestClientCertificate(std::string caFile);
    TlsPeer& stepTimeout(std::chrono::milliseconds limit);

    void start();
    int port() const { return port_; }
    ::testing::AssertionResult join();

    std::string received() const;
    // Common name of the certificate the client presented ("" when none).
    std::string clientName() const;
    // Whether a readToEnd step ended at the client's close_notify.
    bool sawCloseNotify() const { return sawCloseNotify_; }

  private:
    struct Library;
    void run();
    bool ensureClient();
    void dropClient();
    bool waitFor(int handle, short events);
    // After a TLS call that did not complete: wait as it asks; false to give up.
    bool waitForTls(int libraryResult, const char* what);
    void record(const char* bytes, std::size_t count);

    std::string certificateFile_;
    std::string keyFile_;
    std::string clientCaFile_;
    std::unique_ptr<Library> library_;
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::vector<Step> steps_;
    std::chrono::milliseconds stepTimeout_{5000};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawCloseNotify_{false};
    bool joined_ = false;

    std::string unread_;
    mutable std::mutex mutex_;
    std::string received_;
    std::string failure_;
    std::string clientName_;
};

}  // namespace vandra::test
