// ScriptedPeer: a TCP server on 127.0.0.1 (a free port) that plays one side of
// a conversation from a script, in a background thread, and records every byte
// the client sent.
//
//   ScriptedPeer peer;
//   peer.send("220 ready\r\n").expectLine("QUIT").send("221 bye\r\n").close();
//   peer.start();
//   ... client connects to 127.0.0.1:peer.port() ...
//   EXPECT_TRUE(peer.join());
//   EXPECT_EQ(peer.received(), "QUIT\r\n");
//
// The first step that needs a client accepts one; after a close() step the
// next such step accepts the next client, so a script can span reconnects.
// Every wait (accept, read, write) ends at a deadline (stepTimeout, 5 s by
// default), so a broken client fails the script instead of hanging the test.
// A failed step (time-out, closed client, unexpected line) ends the script and
// closes the client; join() reports it. Lines are compared without their
// line end (CR LF or LF).
//
// Built with a certificate and key, the peer can also speak TLS, from a
// handshake() step on (after STARTTLS) or from the start:
//
//   ScriptedPeer peer(certs.serverCertificate(), certs.serverKey());
//   peer.send("220 ready\r\n").expectLine("STARTTLS").send("220 go\r\n")
//       .handshake().expectLine("EHLO x").close();
//
// Every step then reads and writes through the session; received() holds
// what the client sent in the clear and, decrypted, over TLS. A client that
// sends before the handshake what belongs after it fails the handshake step.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vandra::test {

class ScriptedPeer {
public:
    // What a custom step can do with the current client. Every call waits at
    // most the step time-out and returns false on failure (reason in fail()).
    class Session {
    public:
        bool send(std::string_view bytes);
        // One line including its line end.
        bool readLine(std::string& line);
        bool readBytes(std::size_t count, std::string& bytes);
        // Everything until the client closes (false only on time-out).
        bool readToEnd(std::string& bytes);
        bool fail(std::string reason);
        // Aborts the connection with a reset (RST); the next step that needs
        // a client accepts the next one.
        void reset();
        // TLS (a peer built with a certificate only): the server's handshake,
        // and a wait for the first bytes of the client's handshake, taken in.
        bool handshake();
        bool readHandshakeStart();

    private:
        friend class ScriptedPeer;
        explicit Session(ScriptedPeer& peer) : peer_(peer) {}
        bool fill();
        // One receive (plain or decrypted) into the unread bytes: 1, 0 when
        // the client closed or ended TLS, -1 after a failure it reported.
        int receive(bool toEnd);
        ScriptedPeer& peer_;
    };
    using Step = std::function<bool(Session&)>;

    ScriptedPeer();  // listens at once, so port() is known before start()
    // A peer that can speak TLS with this certificate chain and key.
    ScriptedPeer(std::string certificateFile, std::string keyFile);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    ScriptedPeer& send(std::string text);
    // Reads one line, which must equal line.
    ScriptedPeer& expectLine(std::string line);
    // Reads one line, whatever it is.
    ScriptedPeer& readLine();
    // Reads lines up to and including one equal to last (".": a DATA body).
    ScriptedPeer& readUntilLine(std::string last);
    ScriptedPeer& readBytes(std::size_t count);
    ScriptedPeer& readToEnd();
    ScriptedPeer& sleep(std::chrono::milliseconds pause);
    // Sends close_notify when TLS is on, then closes.
    ScriptedPeer& close();
    // Closes the socket with no close_notify, as many servers do.
    ScriptedPeer& closeBare();
    // Closes at once, over whatever the client sent that was not read (a
    // server that stops listening in the middle of a transfer): the client
    // sees a reset, or a broken pipe.
    ScriptedPeer& closeUnread();
    ScriptedPeer& handshake();
    ScriptedPeer& readHandshakeStart();
    // Asks the client for a certificate, checked against caFile, not required.
    ScriptedPeer& requestClientCertificate(std::string caFile);
    // Aborts the connection with a reset (RST) instead of an orderly close.
    ScriptedPeer& reset();
    ScriptedPeer& custom(Step step);

    ScriptedPeer& stepTimeout(std::chrono::milliseconds limit);
    // Caps the receive buffer of the connections accepted from now on, so
    // that a client can get only so far ahead of a script that reads nothing.
    ScriptedPeer& receiveBuffer(int bytes);

    void start();
    int port() const { return port_; }
    // Waits for the script to end; fails with the reason of a failed step.
    ::testing::AssertionResult join();

    std::string received() const;  // all bytes from all clients, in order
    int accepted() const { return accepted_; }
    // Common name of the certificate the client presented ("" when none).
    std::string clientName() const;
    // Whether a readToEnd step ended at the client's close_notify.
    bool sawCloseNotify() const { return sawCloseNotify_; }

private:
    struct Tls;
    void run();
    bool setUpTls();
    // After a TLS call that did not complete: wait as it asks; false to give up.
    bool waitForTls(int libraryResult, const char* what);
    bool ensureClient();
    void dropClient();
    bool waitFor(int handle, short events);
    void record(const char* bytes, std::size_t count);

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::vector<Step> steps_;
    std::chrono::milliseconds stepTimeout_{5000};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    bool joined_ = false;
    std::unique_ptr<Tls> tls_;  // null for a peer in the clear
    std::atomic<bool> sawCloseNotify_{false};

    std::string unread_;  // bytes of the current client not yet taken by a step
    mutable std::mutex mutex_;
    std::string received_;
    std::string failure_;
    std::string clientName_;
};

}  // namespace vandra::test
