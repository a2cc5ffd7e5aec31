// pop3Listed: the POP3 server's side of a scripted conversation up to the
// mailbox listing. It greets, takes the login as alice with the password
// "secret", and answers STAT and LIST with the given lines (each with its
// line ends; the LIST answer with its closing ".").
#pragma once

#include <string>

#include "support/ScriptedPeer.h"

namespace vandra::test {

inline ScriptedPeer& pop3Listed(ScriptedPeer& peer, const std::string& stat,
                                const std::string& list) {
    return peer.send("+OK ready\r\n")
        .expectLine("USER alice")
        .send("+OK\r\n")
        .expectLine("PASS secret")
        .send("+OK\r\n")
        .expectLine("STAT")
        .send(stat)
        .expectLine("LIST")
        .send(list);
}

}  // namespace vandra::test
