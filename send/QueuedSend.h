// The send queue of the send driver ("-queue:DIR", "-flush").
//
// sendThroughQueue sends the one message of a cycle by SMTP with a queue to
// fall back on: the message is composed first, whole, as it would go to any
// server (8-bit text goes out quoted-printable, since the server is not yet
// known), and written with its envelope into the queue folder under a
// hidden name. It is then sent from there, byte for byte. When the server
// took it (every recipient answered, the final 250), the hidden file goes.
// When the send failed temporarily (isTemporaryFailure), the entry is
// fsynced, put in place and the folder fsynced before "Queued: <path>" is
// printed; the result is kExitTempFail. A permanent failure is reported as
// every failed send is (result 1) and nothing stays in the queue. "-rm"
// removes the message file and the attachments only after the message was
// sent or safely queued. It takes one message to one SMTP server: a batch,
// "-cnt:" beyond 1, ETRN, "-mx", news and IMAP are refused before anything
// is sent.
//
// flushQueue sends the entries of the queue oldest first over one
// connection, each exactly as it was queued, each removed only after its
// final 250. A temporary failure stops the flush (the rest stays queued:
// kExitTempFail); a permanent one moves that entry into the failed/
// subfolder ("Set aside: ...") and the flush goes on, as it does past a
// damaged entry (set aside with why it cannot be read). A second flush of
// the same folder while one runs says so and ends with kExitTempFail,
// sending nothing. Result 0 when the queue is empty afterwards (or was),
// 1 when an entry was set aside or the queue could not be used.
#pragma once

#include "base/Result.h"
#include "compose/MessageSender.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

// The exit status of a run that left its message for later (EX_TEMPFAIL).
inline constexpr int kExitTempFail = 75;

// A failed send that may succeed later: a 4xx reply, a connection that was
// refused, lost or closed, a time-out. A 5xx reply and the sender's own
// refusals (an address it cannot send, a message too large) are permanent.
bool isTemporaryFailure(const Result& result, const MessageSender& sender);

int sendThroughQueue(const Settings& settings, const SharedString& messageText, Clients& clients);
int flushQueue(const Settings& settings, Clients& clients);

}  // namespace vandra
