// MessageRef: one message of the pass, as the run counts it and as the
// server names it.
//
// number is the message's place in the walk (1..count, 0 the empty message);
// uid is what the server fetches, deletes and sizes it by: the IMAP UID of
// the number-th listed message (after a sort or search, the number-th
// result), and the number itself for POP3 and message files. Plain value;
// MailboxMessages makes them.
#pragma once

#include <cstdint>

namespace vandra {

struct MessageRef {
    unsigned number = 0;
    std::uint32_t uid = 0;
};

}  // namespace vandra
