// ImapScript: the server's side of the start of an IMAP session, for the
// reader tests that talk to a scripted peer.
#pragma once

#include <string>

#include "support/ScriptedPeer.h"

namespace vandra::test {

// An IMAP literal: its size in braces, then the text.
inline std::string literal(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// Greeting, capabilities, login and "3 SELECT" of INBOX with four messages
// (UIDs 11 to 14, sizes 100 to 400).
inline ScriptedPeer& selectFour(ScriptedPeer& peer) {
    return peer.send("* OK IMAP4rev1 ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1\r\n1 OK Capability completed\r\n")
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 OK Logged in\r\n")
        .expectLine("3 SELECT \"INBOX\"")
        .send("* 4 EXISTS\r\n3 OK [READ-WRITE] SELECT completed\r\n")
        .expectLine("4 FETCH 1:4 (UID RFC822.SIZE)")
        .send(
            "* 1 FETCH (UID 11 RFC822.SIZE 100)\r\n* 2 FETCH (UID 12 RFC822.SIZE 200)\r\n"
            "* 3 FETCH (UID 13 RFC822.SIZE 300)\r\n* 4 FETCH (UID 14 RFC822.SIZE 400)\r\n"
            "4 OK Fetch completed\r\n");
}

}  // namespace vandra::test
