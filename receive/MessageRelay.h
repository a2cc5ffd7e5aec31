// MessageRelay: sends a received message on to the relay host, unchanged but
// for its Bcc: lines.
//
// The current sender is opened to "-relay:" on the mail port (the news port
// in news mode) and the message text goes out in header mode (MessageBatch):
// its own headers give the recipients (To:, Cc:, Bcc: and Newsgroups:), unless
// recipients were named on the command line ("-to:"), which then receive it
// instead; "-cnt:" copies. Its Bcc: lines are left out of the copy (their
// addresses get it, nobody reads them). The sender is closed afterwards.
// Lines of the message that name files of this machine ("File Item:", "File
// Object:", "Tolist:", "Cclist:", "Bcclist:") are left alone: mail from
// others chooses no file to attach and no list to send to.
//
// Outcome: its Result succeeds only when the relay host accepted the
// message; it fails ("sending to the relay") when the relay refused it
// ("Could not send to relay: host:port, error= n" after the send's own
// report), and the run goes on when "-ns" lets it; it fails ("connecting to
// the relay") and is fatal when no connection could be made ("Could not
// connect to relay: host:port, error= n"), and a refusal without "-ns" is
// fatal too. Only a relayed message may be deleted.
//
// The text is read from its buffer piece by piece as it is sent, so a message
// of any size is relayed in memory that does not grow with it.
#pragma once

#include <iosfwd>

#include "base/Result.h"
#include "compose/MessageSender.h"
#include "read/ContentBuffer.h"
#include "settings/Settings.h"

namespace vandra {

struct RelayOutcome {
    Result result;
    // The run ends at this failure.
    bool fatal = false;
};

RelayOutcome relayMessage(const Settings& settings, MessageSender& sender,
                          const ContentBuffer& text, std::ostream& err);

}  // namespace vandra
