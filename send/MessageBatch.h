// MessageBatch: sends the messages of a batch text (see BatchReader for its
// two forms) through one sender, each with sendWithReport.
//
// For every message: recipients given by the caller win (a to list replaces
// the message's to and empties its cc and bcc; then a cc list replaces cc and
// empties bcc; then a bcc list replaces bcc). In batch mode a message without
// from, to, subject or body is refused, on standard error, with "Missing from
// address, line: ", "Missing to address, line: ", "Missing subject, line: "
// or "Missing message body, line: " and the number of the last "Message:"
// line. Its files are attached ("WARNING: attachment '<name> does not exist!
// (<errno>)" or "WARNING: object '..." for a missing one), its importance
// (High, Low, Normal) and organization handed to the sender, and the message
// sent: the collected body in batch mode, the text itself in header mode
// (after "Newsgroups: <to>" CR LF when relaying news), without its Bcc:
// lines (their addresses get the message, nobody sees them). A text in
// header mode that gets files ("File Item:", "File Object:", "-a:") is made
// into one multipart message first (PreparedMultipart), so that its own
// header stays the message's header, and that is sent as it stands; when it
// cannot be made, "Could not send: " and why, and the send fails. A message
// without an organization of its own goes out with the run's ("-org:"), not
// with that of the message before it. Afterwards the
// attachment lists are emptied (the files deleted when the send succeeded and
// "-rm" is on).
//
// In MX mode each message opens a connection of its own to its recipient
// domain's exchanger (an address literal is its own), asked of the DNS server
// (following referrals, at most kReferralLimit of them) with a preference
// cursor that starts before the best exchanger; when every attempt at an
// exchanger fails ("Could not connect to server: host:port, error= n") the
// next one by preference is tried. The connection is closed after the
// message. Otherwise the messages go over the sender's open connection.
//
// Failed sends and incomplete messages do not stop the batch.
//
// A received message that is relayed (receivedMail()) names no local files:
// its file and list-file keywords are left alone, with "WARNING: the relayed
// message names files of this machine; N line(s) ignored" on standard error.
#pragma once

#include "base/SharedString.h"
#include "codec/MessageSource.h"
#include "compose/MessageSender.h"
#include "send/BatchReader.h"
#include "send/ExchangerLookup.h"
#include "settings/Settings.h"

namespace vandra {

struct BatchResult {
    int sent = 0;
    int incomplete = 0;
    int failed = 0;

    // The batch as a whole succeeded: something was sent and no send failed.
    bool succeeded() const { return sent > 0 && failed == 0; }
};

class MessageBatch {
public:
    MessageBatch(const Settings& settings, MessageSender& sender);

    BatchResult send(bool headerMode, const SharedString& text, int count, const SharedString& to,
                     const SharedString& cc, const SharedString& bcc);
    // The same for a text of any size: in header mode the text goes out
    // from the source piece by piece, never whole in memory.
    BatchResult send(bool headerMode, const MessageSource& text, int count, const SharedString& to,
                     const SharedString& cc, const SharedString& bcc);

    // The text is mail received from others, not the user's own.
    MessageBatch& receivedMail() {
        receivedMail_ = true;
        return *this;
    }

private:
    // Finds the exchanger after the cursor and opens the sender to it; false
    // when none could be reached.
    bool openExchanger(const SharedString& to);
    bool lookUpExchanger(const SharedString& domain, int& cursor, SharedString& exchanger);
    void attachFiles(const BatchMessage& message);

    const Settings& settings_;
    MessageSender& sender_;
    // The name server of the lookups: the settings' one, then a referral's.
    ExchangerLookup lookup_{settings_, settings_.retries};
    bool receivedMail_ = false;
};

// A batch of the user's own through the sender; the caller fails unless the
// result succeeded(): a batch in which nothing was sent is a failure, also
// when some of its messages were refused as incomplete.
BatchResult sendBatch(const Settings& settings, MessageSender& sender, bool headerMode,
                      const SharedString& text, int count, const SharedString& to,
                      const SharedString& cc, const SharedString& bcc);

}  // namespace vandra
