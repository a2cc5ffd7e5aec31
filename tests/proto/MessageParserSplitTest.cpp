// The parser over a real connection, with the message arriving in two pieces
// split at every offset: what it makes of the message must not depend on where
// the pieces meet (a header that continues in the next piece, a boundary or
// a dot line cut in two).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "proto/RemoteMailboxReader.h"
#include "read/MailboxReader.h"
#include "read/StringReader.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using namespace std::chrono_literals;

const std::string kMessage =
    "Subject: =?utf-8?q?split?=\r\n"
    "\t test\r\n"
    "To: a@example.org,\r\n"
    " b@example.org\r\n"
    "Content-Type: multipart/mixed; boundary=\"s\"\r\n"
    "\r\n"
    "--s\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9=\r\n"
    "..au lait\r\n"
    "--s\r\n"
    "Content-Type: application/octet-stream;\r\n"
    " name=\"b.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC/f7/\r\n"
    "--s--\r\n";

// Structure as other mailers write it: a signed container, an inner closing
// delimiter with the outer delimiter right after it, a binary part whose
// bytes (CR LF included) are kept and a nameless one that gets a name.
const std::string kSigned =
    "Subject: signed\r\n"
    "Content-Type:multipart/signed; protocol=\"application/pgp-signature\";\r\n"
    "\tboundary=sig\r\n"
    "\r\n"
    "--sig\r\n"
    "Content-Type: multipart/mixed ; boundary = \"in\"\r\n"
    "\r\n"
    "--in\r\n"
    "Content-Type: application/octet-stream; name=\"\"\r\n"
    "Content-Disposition: attachment; filename=\"=?utf-8?q?r=C3=A9.bin?=\"\r\n"
    "Content-Transfer-Encoding: binary\r\n"
    "\r\n"
    ".AB\r\nCD\r\n"
    "--in--\r\n"
    "--sig\r\n"
    "Content-Type: application/pgp-signature\r\n"
    "\r\n"
    "-----BEGIN PGP SIGNATURE-----\r\n"
    "--sig--\r\n";

struct Outcome {
    std::string subject, to, body;
    std::vector<std::string> parts;
    long long bytesRead = 0;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "subject=" << o.subject << " to=" << o.to << " body=" << o.body
         << " parts=" << o.parts.size() << " bytesRead=" << o.bytesRead;
}

Outcome describe(MailboxReader& reader) {
    Outcome o{reader.subject.str(), reader.to.str(), reader.body.str(), {}, reader.bytesRead};
    o.parts = test::takeParts(reader);
    return o;
}

// The outcome of the whole message, parsed from one string.
Outcome parsedWhole(const std::string& message) {
    test::StringReader whole(message);
    whole.extract = 1;
    whole.decodeWords = 1;
    whole.parseAll();
    return describe(whole);
}

// Sends the wire text in two pieces and parses it from the connection.
Outcome parseSplit(const std::string& message, const std::string& wire, std::size_t offset,
                   bool exact, const std::string& after) {
    test::ScriptedPeer peer;
    peer.send(wire.substr(0, offset)).sleep(1ms).send(wire.substr(offset) + after).readToEnd();
    peer.start();
    RemoteMailboxReader reader;
    reader.setTimeout(5);
    reader.extract = 1;
    reader.decodeWords = 1;
    reader.exactSize = exact ? 1 : 0;
    EXPECT_EQ(reader.open("127.0.0.1", std::to_string(peer.port())), 1);
    reader.parseMessage(static_cast<int>(message.size()), 0);
    // What follows the message is left for the protocol to read.
    char rest[64] = {};
    const int got = reader.connection().readLine(rest, sizeof rest);
    EXPECT_EQ(std::string(rest, got > 0 ? static_cast<std::size_t>(got) : 0), after) << offset;
    reader.close();
    EXPECT_TRUE(peer.join());
    return describe(reader);
}

// Every split of the message, dot-terminated and of exact size, gives the
// outcome of the whole.
void checkEverySplit(const std::string& message, const Outcome& expected) {
    // Dot-terminated as POP3 sends it: every line's leading dot doubled.
    std::string stuffed;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t end = std::min(message.find('\n', at), message.size() - 1) + 1;
        if (message[at] == '.') stuffed += '.';
        stuffed.append(message, at, end - at);
        at = end;
    }
    stuffed += ".\r\n";
    for (std::size_t offset = 1; offset < stuffed.size(); ++offset) {
        Outcome got = parseSplit(message, stuffed, offset, false, "+OK\r\n");
        got.bytesRead = expected.bytesRead;
        ASSERT_EQ(got, expected) << "dot-terminated, split at " << offset;
    }
    // Exact size as an IMAP literal, followed by the rest of the response.
    for (std::size_t offset = 1; offset < message.size(); ++offset) {
        ASSERT_EQ(parseSplit(message, message, offset, true, " UID 9)\r\n"), expected)
            << "exact size, split at " << offset;
    }
}

TEST(MessageParserSplitTest, SameResultWhereverTheInputIsSplit) {
    const Outcome expected = parsedWhole(kMessage);
    ASSERT_EQ(expected.subject, "splittest");  // a folded Subject has no blank added
    ASSERT_EQ(expected.to, "a@example.org, b@example.org");
    ASSERT_EQ(expected.parts.size(), 2u);
    ASSERT_EQ(expected.parts[0], "|text/plain|caf\xE9..au lait\n");
    ASSERT_EQ(expected.parts[1], "b.bin|application/octet-stream; name=\"b.bin\"|" +
                                     std::string("\x00\x01\x02\xfd\xfe\xff", 6));

    checkEverySplit(kMessage, expected);
}

TEST(MessageParserSplitTest, SignedMailWithEmptyEpilogueWhereverTheInputIsSplit) {
    const Outcome expected = parsedWhole(kSigned);
    ASSERT_EQ(expected.parts.size(), 3u);
    ASSERT_EQ(expected.parts[0], "||");
    ASSERT_EQ(expected.parts[1], "r\xC3\xA9.bin|application/octet-stream; name=\"\"|.AB\r\nCD");
    ASSERT_EQ(expected.parts[2],
              "attachment-1.asc|application/pgp-signature|-----BEGIN PGP SIGNATURE-----");
    checkEverySplit(kSigned, expected);
}

}  // namespace
}  // namespace vandra
