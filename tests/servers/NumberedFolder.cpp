/*
 * Makes each message's text in memory, then hands the messages one by one to a Dovecot started for
 * this call. The first failed step ends the work; on success the caller owns the running server.
 */
#include "NumberedFolder.h"

namespace vandra::test {

std::string numberedMessage(int i) {
    const std::string n = std::to_string(i);
    std::string text = "From: Sender " + n + " <sender" + n +
                       "@example.test>\r\nTo: reader@example.test\r\nSubject: Message number " + n +
                       " about the quarterly figures\r\nDate: Mon, 1 Jan 2024 "
                       "10:00:00 +0000\r\nMessage-ID: <" +
                       n +
                       "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                       "Received: from relay.example.test by mail.example.test; Mon, 1 Jan 2024\r\n"
                       "\r\n";
    // The empty line above has ended the headers; 20 lines of 44 bytes give every message the same
    // 880-byte body.
    for (int line = 0; line < 20; ++line) text += "Body line of the message, some words here.\r\n";
    return text;
}

std::unique_ptr<DovecotServer> dovecotWithNumberedFolder(int count, std::string& error) {
    std::string why;
    auto dovecot = DovecotServer::start(why);
    if (!dovecot) {
        error = "Dovecot: " + why;
        return nullptr;
    }
    const std::string user = dovecot->alice().name;
    for (int i = 1; i <= count; ++i) {
        // An empty result means the delivery failed; returning null here also destroys the server
        // started above.
        if (dovecot->deliver(user, numberedMessage(i), why).empty()) {
            error = "deliver: " + why;
            return nullptr;
        }
    }
    return dovecot;
}

}  // namespace vandra::test
