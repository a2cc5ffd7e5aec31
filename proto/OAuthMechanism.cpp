/*
 * Turns what a server lists into a choice of mechanism, and the choice into the bytes a login
 * sends. Offer gathers flags from the server's lines, and choose weighs them against the mechanism
 * asked for. For a kind other than none, initialResponse then builds the message and dummyResponse
 * answers an error challenge. The functions outside Offer keep no state, so the server's lines
 * must be noted before choose runs.
 */
#include "proto/OAuthMechanism.h"

#include <algorithm>

#include "base/Text.h"

namespace vandra {

namespace {

constexpr char kSeparator = '\x01';

// The authorization identity of the GS2 header (RFC 5801 saslname).
std::string saslName(std::string_view user) {
    // One pass over the input keeps the "=" of an inserted escape from being escaped again:
    // "a,b=c" becomes "a=2Cb=3Dc".
    std::string out;
    for (const char c : user) {
        if (c == ',') {
            out += "=2C";
        } else if (c == '=') {
            out += "=3D";
        } else {
            out += c;
        }
    }
    return out;
}

// Five digits are enough for 65535, but the range is not checked: "99999" passes, while "pop3" and
// "" do not.
bool isNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text) {
        if (!Text::isDigit(c)) return false;
    }
    return true;
}

}  // namespace

void OAuthMechanism::Offer::note(std::string_view mechanism) {
    // Set for unknown names too, so that a list holding only PLAIN still lets choose refuse a
    // mechanism. Flags are never cleared here, so several lines add up.
    listed = true;
    if (Text::equalsNoCase(mechanism, "OAUTHBEARER")) oauthBearer = true;
    if (Text::equalsNoCase(mechanism, "XOAUTH2")) xoauth2 = true;
}

void OAuthMechanism::Offer::noteCapabilities(std::string_view text) {
    // S: * CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=OAUTHBEARER AUTH=XOAUTH2
    while (!text.empty()) {
        // With no separator left, npos is clamped to the size and the last word runs to the end.
        // Brackets separate too, so "[CAPABILITY AUTH=XOAUTH2]" yields a clean name; neighbouring
        // separators give an empty word that matches nothing.
        const std::size_t end = std::min(text.find_first_of(" []\r\n"), text.size());
        const std::string_view word = text.substr(0, end);
        if (Text::startsWithNoCase(word, "AUTH=")) note(word.substr(5));
        if (Text::equalsNoCase(word, "SASL-IR")) initialResponse = true;
        if (Text::equalsNoCase(word, "LOGINDISABLED")) loginDisabled = true;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

bool OAuthMechanism::Offer::offers(Kind kind) const {
    return (kind == Kind::oauthBearer && oauthBearer) || (kind == Kind::xoauth2 && xoauth2);
}

OAuthMechanism::Kind OAuthMechanism::fromName(std::string_view text) {
    if (Text::equalsNoCase(text, "OAUTHBEARER")) return Kind::oauthBearer;
    if (Text::equalsNoCase(text, "XOAUTH2")) return Kind::xoauth2;
    return Kind::none;
}

std::string_view OAuthMechanism::name(Kind kind) {
    switch (kind) {
        case Kind::oauthBearer:
            return "OAUTHBEARER";
        case Kind::xoauth2:
            return "XOAUTH2";
        case Kind::none:
            break;
    }
    return "";
}

bool OAuthMechanism::isSafe(std::string_view value) {
    return Text::isLineSafe(value) && value.find(kSeparator) == std::string_view::npos;
}

// Neither user nor token is checked here; the caller must have passed both through isSafe.
std::string OAuthMechanism::initialResponse(Kind kind, std::string_view user,
                                            std::string_view token, std::string_view host,
                                            std::string_view port) {
    std::string out;
    if (kind == Kind::xoauth2) {
        out.append("user=").append(user).append(1, kSeparator);
    } else {
        out.append("n,a=").append(saslName(user)).append(",").append(1, kSeparator);
        if (!host.empty() && isSafe(host)) out.append("host=").append(host).append(1, kSeparator);
        // Digits cannot hold a separator, so the port needs no isSafe test.
        if (isNumber(port)) out.append("port=").append(port).append(1, kSeparator);
    }
    out.append("auth=Bearer ").append(token).append(1, kSeparator).append(1, kSeparator);
    return out;
}

// Already in base64, unlike the result of initialResponse, so it must not be encoded again.
std::string_view OAuthMechanism::dummyResponse(Kind kind) {
    return kind == Kind::oauthBearer ? "AQ==" : "";
}

OAuthMechanism::Kind OAuthMechanism::choose(Kind asked, const Offer& offer,
                                            bool passwordLoginOffered, std::string& refusal) {
    if (asked != Kind::none) {
        // The token goes only to a server that may take it.
        if (offer.listed && !offer.offers(asked)) {
            // Only this path writes refusal; every other none leaves it untouched, which lets a
            // caller tell the two apart.
            refusal = "the server does not offer " + std::string(name(asked));
            return Kind::none;
        }
        return asked;
    }
    if (passwordLoginOffered) return Kind::none;
    if (offer.oauthBearer) return Kind::oauthBearer;
    if (offer.xoauth2) return Kind::xoauth2;
    return Kind::none;
}

}  // namespace vandra
