// NntpSender: an outgoing protocol client on top of MessageSender.
//
// Its commands arrive with the protocol work; until then login refuses.
#pragma once

#include "compose/MessageSender.h"

namespace vandra {

class NntpSender : public MessageSender {
public:
    int login(const SharedString& user, const SharedString& password) override;
};

}  // namespace vandra
