// SmtpSender: an outgoing protocol client on top of MessageSender.
//
// Its commands arrive with the protocol work; until then login refuses.
#pragma once

#include "compose/MessageSender.h"

namespace vandra {

class SmtpSender : public MessageSender {
public:
    int login(const SharedString& user, const SharedString& password) override;

    // Stop before the message data (the "-probe:" check of an address).
    int probe = 0;
};

}  // namespace vandra
