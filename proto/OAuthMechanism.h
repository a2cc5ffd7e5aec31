// OAuthMechanism: the two SASL mechanisms that log in with an OAuth 2.0
// bearer token in place of a password: OAUTHBEARER (RFC 7628) and XOAUTH2
// (the older form large providers still take). The token is the password the
// user gave.
//
// fromName reads a mechanism's name in any case ("oauthbearer", "XOAUTH2");
// none for any other text. name is the name as a server lists it.
//
// initialResponse is the client's first message, before base64:
//   OAUTHBEARER  "n,a=" user "," ^A "host=" host ^A "port=" port ^A
//                "auth=Bearer " token ^A ^A
//                (the GS2 header names the user as authorization identity,
//                "," and "=" in it written "=2C" and "=3D"; host and port are
//                left out when unknown, the port also when it is no number)
//   XOAUTH2      "user=" user ^A "auth=Bearer " token ^A ^A
// (^A is the byte 0x01.) A user or token that holds ^A, CR, LF or NUL could
// forge another field: isSafe is false for such a value, and the caller must
// send nothing. A host that holds one is left out.
//
// dummyResponse is what the client answers to the server's error challenge,
// which ends the exchange so that the server can give its final refusal:
// "AQ==" (the byte ^A, RFC 7628 section 3.2.3) for OAUTHBEARER, an empty line
// for XOAUTH2.
//
// Offer collects what a server lists (the names of SMTP's AUTH keyword; IMAP's
// "AUTH=name", "SASL-IR" and "LOGINDISABLED" capabilities, in any case). choose picks the mechanism
// of a login: the one asked for, unless the server listed its mechanisms without it (refusal then
// names it, nothing may be sent); with none asked for, OAUTHBEARER or else XOAUTH2 when the server
// offers no password login of the client's own but one of those; else none (the usual login).
#pragma once

#include <string>
#include <string_view>

namespace vandra {

class OAuthMechanism {
public:
    enum class Kind { none, oauthBearer, xoauth2 };

    struct Offer {
        bool listed = false;
        bool oauthBearer = false;
        bool xoauth2 = false;
        // IMAP: SASL-IR (the initial response may go with the command) and
        // LOGINDISABLED (no LOGIN command).
        bool initialResponse = false;
        bool loginDisabled = false;
        // One mechanism name the server listed.
        void note(std::string_view mechanism);
        // The words of an IMAP CAPABILITY line or response code.
        void noteCapabilities(std::string_view text);
        bool offers(Kind kind) const;
    };

    static Kind fromName(std::string_view name);
    static std::string_view name(Kind kind);
    static bool isSafe(std::string_view value);
    static std::string initialResponse(Kind kind, std::string_view user, std::string_view token,
                                       std::string_view host, std::string_view port);
    static std::string_view dummyResponse(Kind kind);
    static Kind choose(Kind asked, const Offer& offer, bool passwordLoginOffered,
                       std::string& refusal);
};

}  // namespace vandra
