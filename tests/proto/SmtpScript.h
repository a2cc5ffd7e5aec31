// SmtpScript: a small SMTP server for ScriptedPeer, and the client's side of
// a conversation as a transcript of its commands.
//
//   ScriptedPeer peer;
//   serve(peer, "250-test\r\n250 DSN\r\n", [](const std::string& line) {
//       return line.rfind("RCPT TO:<bad@", 0) == 0 ? "550 no\r\n" : "";
//   });
//
// The server answers every command with a default (EHLO with the given reply,
// DATA with 354, the content up to its "." with "250 queued", QUIT with 221,
// which ends the script); the hook answers first, an empty answer meaning the
// default.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "support/ScriptedPeer.h"

namespace vandra::test {

// What the client names itself in EHLO on a loopback connection.
inline std::string loopbackName() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return Connection::localHostName().str();
    return name;
}

// A server that takes one sender and one recipient and answers DATA with
// 354; what it does with the content is the caller's next step.
inline ScriptedPeer& acceptUpToData(ScriptedPeer& peer) {
    return peer.send("220 hi\r\n")
        .readLine()
        .send("250 test\r\n")
        .readLine()
        .send("250 ok\r\n")
        .readLine()
        .send("250 ok\r\n")
        .expectLine("DATA")
        .send("354 go\r\n");
}

// A small SMTP server: default answers for every command, and an optional
// hook that answers a command line first (an empty answer means the default).
using Answer = std::function<std::string(const std::string& line)>;

inline void serve(ScriptedPeer& peer, std::string ehlo = "250 test\r\n", Answer answer = {}) {
    peer.send("220 test ESMTP\r\n").custom([ehlo, answer](ScriptedPeer::Session& s) {
        std::string line;
        while (s.readLine(line)) {
            const std::string command = line.substr(0, line.find_last_not_of("\r\n") + 1);
            std::string reply = answer ? answer(command) : "";
            if (reply.empty()) {
                const std::string verb = command.substr(0, 4);
                if (verb == "EHLO")
                    reply = ehlo;
                else if (verb == "QUIT")
                    return s.send("221 bye\r\n");
                else if (verb == "DATA")
                    reply = "354 go\r\n";
                else if (verb == "ETRN")
                    reply = "250 queuing started\r\n";
                else if (verb == "HELO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET")
                    reply = "250 ok\r\n";
                else
                    reply = "500 what\r\n";
            }
            if (!s.send(reply)) return false;
            if (command == "DATA" && reply.rfind("354", 0) == 0) {
                do {
                    if (!s.readLine(line)) return false;
                } while (line != ".\r\n");
                if (!s.send("250 queued\r\n")) return false;
            }
        }
        return false;
    });
}

// The client's side with each message content (DATA to the final dot)
// replaced by "<message>", and the EHLO/HELO name by "NAME".
inline std::string commands(const std::string& received) {
    std::string out;
    std::size_t at = 0;
    const std::string name = loopbackName();
    while (at < received.size()) {
        const std::size_t end = received.find("\r\n", at);
        std::string line = received.substr(at, end == std::string::npos ? end : end + 2 - at);
        at = end == std::string::npos ? received.size() : end + 2;
        if (line == "EHLO " + name + "\r\n") line = "EHLO NAME\r\n";
        if (line == "HELO " + name + "\r\n") line = "HELO NAME\r\n";
        out += line;
        if (line == "DATA\r\n") {
            const std::size_t dot = received.find("\r\n.\r\n", at);
            if (dot == std::string::npos) continue;
            out += "<message>\r\n";
            at = dot + 5;
        }
    }
    return out;
}

// The content of every message sent (after "DATA" up to the line ".").
inline std::vector<std::string> contents(const std::string& received) {
    std::vector<std::string> found;
    for (std::size_t at = 0; (at = received.find("DATA\r\n", at)) != std::string::npos;) {
        at += 6;
        const std::size_t dot = received.find("\r\n.\r\n", at);
        if (dot == std::string::npos) break;
        found.push_back(received.substr(at, dot + 2 - at));
        at = dot;
    }
    return found;
}

// A loopback port on which nothing listens, so connections to it are refused.
inline int unusedPort() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(listener);
    return ntohs(address.sin_port);
}

}  // namespace vandra::test
