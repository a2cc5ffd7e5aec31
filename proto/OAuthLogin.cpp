#include "proto/OAuthLogin.h"

#include "base/Text.h"
#include "codec/Base64Encoder.h"
#include "codec/MemoryOutputStream.h"
#include "proto/OAuthError.h"

namespace vandra {

namespace {

using Kind = OAuthLogin::Answer::Kind;

Command response(std::string_view text) {
    return Command().secret(text, "the token");
}

}  // namespace

std::string OAuthLogin::base64(std::string_view bytes) {
    MemoryOutputStream out(static_cast<int>(bytes.size() / 3 * 4 + 8));
    Base64Encoder encoder(out, 0);
    encoder.write(bytes.data(), static_cast<int>(bytes.size()));
    encoder.finish();
    std::string text = out.release();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int OAuthLogin::run(Peer& peer, Protocol protocol, OAuthMechanism::Kind kind,
                    const Credentials& credentials, std::string& reason) {
    reason.clear();
    if (!OAuthMechanism::isSafe(credentials.user) || !OAuthMechanism::isSafe(credentials.token)) {
        reason = "Refused: the user name or token holds a line break, NUL or control-A";
        return -1;
    }
    const std::string initial = base64(OAuthMechanism::initialResponse(
        kind, credentials.user, credentials.token, credentials.host, credentials.port));

    Command& command = protocol.command;
    command.add(OAuthMechanism::name(kind));
    const std::size_t inlineLength = command.wire().size() + 1 + initial.size() + 2;
    const bool inlined =
        protocol.lineLimit == kAnyLength ||
        (protocol.lineLimit != kNoInitialResponse && inlineLength <= protocol.lineLimit);
    if (inlined) command.add(" ").secret(initial, "the token");

    Answer answer = peer.exchange(command, true);
    if (!inlined && answer.kind == Kind::challenge) {
        // S: 334    (or "+ "): the server asks for the client's first message
        answer = peer.exchange(response(initial), false);
    }
    std::string words;
    if (answer.kind == Kind::challenge) {
        // S: 334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=
        words = OAuthError::describe(answer.text);
        answer = peer.exchange(response(OAuthMechanism::dummyResponse(kind)), false);
        if (answer.kind == Kind::challenge) {
            // A second challenge is out of turn: "*" cancels (RFC 4954, 3501, 5034).
            answer = peer.exchange(response("*"), false);
            if (answer.kind != Kind::failed) answer.kind = Kind::refused;
        }
    }

    reason = Text::printable(answer.text);
    if (!words.empty()) reason += "; the server's error: " + words;
    switch (answer.kind) {
        case Kind::accepted:
            return 1;
        case Kind::failed:
            return answer.result < 0 ? answer.result : -1;
        case Kind::challenge:
        case Kind::refused:
            break;
    }
    return -1;
}

}  // namespace vandra
