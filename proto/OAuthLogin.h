// OAuthLogin: one SASL login with an OAuth 2.0 bearer token (OAuthMechanism),
// the same for SMTP AUTH (RFC 4954), IMAP AUTHENTICATE (RFC 3501, SASL-IR of
// RFC 4959) and POP3 AUTH (RFC 5034). The protocol client is the Peer: it
// sends each line and says what kind of answer came back.
//
//   C: AUTH OAUTHBEARER bixhPWFsaWNl...       (the initial response, when it fits)
//   S: 235 2.7.0 Authentication successful    accepted: 1
// or
//   S: 334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=   the error challenge
//   C: AQ==                                   the dummy response ends it
//   S: 535 5.7.8 Authentication failed        -1, reason names both
//
// The initial response goes on the command line when the protocol allows it
// and the line (CR LF counted) stays within Protocol::lineLimit: SMTP 512
// (RFC 4954 section 4), POP3 255 (RFC 5034), IMAP only with SASL-IR (as long
// as the client's command may be, or kAnyLength); else the command goes alone
// and the response follows the server's first (empty) challenge. After the
// dummy response a server that challenges again gets "*", which cancels the
// exchange. The token and every client response stand masked in the trace
// (Command::secret).
//
// run returns 1 when the server accepted the login; -1 when it refused (the
// mechanism, the token) or answered out of turn, with reason holding its last
// line and, after an error challenge, its decoded words ("535 5.7.8 ...; the
// server's error: status invalid_token, scope mail"); the Peer's negative
// result when a line could not be sent or the answer not read (reason is the
// Peer's text then). A user or token that holds CR, LF, NUL or ^A is refused
// before anything is sent (-1).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/Command.h"
#include "proto/OAuthMechanism.h"

namespace vandra {

class OAuthLogin {
public:
    static constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);
    static constexpr std::size_t kNoInitialResponse = 0;

    // The server's answer to one line of the login.
    struct Answer {
        enum class Kind { accepted, challenge, refused, failed };
        Kind kind = Kind::failed;
        // The protocol's result (failed: the negative one).
        int result = -1;
        // challenge: the text after "334 " or "+ "; else the line (failed: why).
        std::string text;
    };

    class Peer {
    public:
        // Sends line (first: the command that begins the login, else a
        // response to a challenge) and reads the answer.
        virtual Answer exchange(const Command& line, bool first) = 0;

    protected:
        ~Peer() = default;
    };

    struct Protocol {
        // The command so far: "AUTH " or "<tag> AUTHENTICATE ".
        Command command;
        std::size_t lineLimit = kNoInitialResponse;
    };

    struct Credentials {
        std::string_view user;
        std::string_view token;
        // Where the client connected (OAUTHBEARER names them).
        std::string_view host;
        std::string_view port;
    };

    static int run(Peer& peer, Protocol protocol, OAuthMechanism::Kind kind,
                   const Credentials& credentials, std::string& reason);
    // Base64 on one line, as every protocol here sends a SASL message.
    static std::string base64(std::string_view bytes);
};

}  // namespace vandra
