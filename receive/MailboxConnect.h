// connectToMailbox: opens the current reader to the server of the run's mode,
// as the receive driver and the web mail both do before their login.
//
// The server is the IMAP host and port in IMAP mode, else the POP3 ones; they
// are handed back in host and port for the caller's messages. The reader gets
// the client certificate and the security level first, then open is tried
// once and again while it fails, at most "-retries:" more times (none when
// the count is 0 or below). Returns the last Result of open: a success when
// the reader is connected.
#pragma once

#include "base/SharedString.h"
#include "read/MailboxReader.h"
#include "settings/Settings.h"

namespace vandra {

Result connectToMailbox(MailboxReader& reader, const Settings& settings, SharedString& host,
                        SharedString& port);

}  // namespace vandra
