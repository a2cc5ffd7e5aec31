// LineClient: the harness's own plain-socket client for the line protocols
// (SMTP, POP3, IMAP, LMTP), used to check that a server is ready and in the
// servers' smoke tests; it is independent of vandra's protocol classes.
//
// Every wait is bounded: connect by the time-out, and every read and write
// by the same time-out per call (SO_RCVTIMEO/SO_SNDTIMEO). A line longer than
// 64 KiB ends the read with a failure instead of growing the buffer without
// bound. startTls() switches the connection to TLS, verifying the server's
// certificate against a CA file and a host name (OpenSSL).
//
// The reply readers return the reply's lines without their line ends, joined
// by "\n"; empty means failure (time-out, end of stream, over-long line) and
// error() says which. The IMAP reader does not follow literals ({n}): a
// literal line that begins with the tag would end the reply early, which the
// harness's short checks never meet.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vandra::test {

class LineClient {
public:
    explicit LineClient(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connect(const std::string& address, std::uint16_t port);
    bool startTls(const std::string& caFile, const std::string& hostName);
    bool isTls() const { return tls_ != nullptr; }
    void close();

    bool send(std::string_view bytes);
    bool sendLine(std::string_view line) { return send(std::string(line) + "\r\n"); }
    bool readLine(std::string& line);

    // SMTP and LMTP: lines up to the one without '-' after the code.
    std::string readSmtpReply();
    // POP3: one status line; with multiLine, the data up to ".", dot-unstuffed.
    std::string readPop3Reply(bool multiLine = false);
    // IMAP: lines up to and including the one that begins with tag and a blank.
    std::string readImapReply(std::string_view tag);

    // Send a command line, then read its reply.
    std::string smtp(std::string_view command);
    std::string pop3(std::string_view command, bool multiLine = false);
    std::string imap(std::string_view tag, std::string_view command);

    const std::string& error() const { return error_; }

private:
    struct Tls;
    bool fill();

    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::unique_ptr<Tls> tls_;
    std::string buffer_;
    std::string error_;
};

}  // namespace vandra::test
