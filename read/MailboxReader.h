// MailboxReader: the base of the mail readers (POP3, IMAP, local file).
//
// Holds the connection settings handed over by the entry point and, with the
// reading work, the fields of the parsed message.
#pragma once

#include "base/SharedString.h"
#include "net/Connection.h"

namespace vandra {

class MailboxReader : public Connection {
public:
    MailboxReader() { setTimeout(300); }

    int verbose = 0;
    int useSsl = 0;
    int useTls = 0;
    SharedString firewall;
};

}  // namespace vandra
