// handToSender: the one place where a run's settings reach the sender of its
// message.
//
// It copies the composition settings (encodings, MIME choices, header fields,
// receipts, attachment forms, buffer size) and the connection choices (TLS,
// the firewall preamble, the trace level) onto the sender. The sender keeps
// them for the cycle; the settings themselves are only read.
#pragma once

#include "compose/MessageSender.h"
#include "settings/CompositionSettings.h"
#include "settings/ServerSettings.h"

namespace vandra {

void handToSender(const CompositionSettings& message, const ServerSettings& servers, int verbose,
                  MessageSender& sender);

}  // namespace vandra
