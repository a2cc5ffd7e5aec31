// MessageView: one fetched message as the user sees or keeps it.
//
// showHeaders writes the numbered header lines (subject, date, receipt
// address, importance, sensitivity, organization, from, reply-to when it
// differs, to, cc, and the size with "-size"), keeps the message's fields
// as viewed() (to, from, cc, subject, importance text, receipt address,
// sensitivity; message 0, the empty message, has none but the run's to),
// adds the reply address to the "-harvest:" file and, with "-receipt", answers a
// Disposition-Notification-To through the current sender: to its first
// address, and when it names several only when that one is in the domain of
// From. It returns false when the receipt's server could not be reached
// ("Could not connect to server: ...": the run ends); a receipt that was
// refused is a failed message. showBody writes the body, the text parts and
// the list of attachments, saved with saveAttachment into "-extract:"
// ("-unique", "-text", "-noatt"); with "-reply" or "-forward" the text is
// kept as quotedBody() instead. appendToFile appends the message (after
// "-sep:") to the "-file:" file, synced, and saves its attachments; a failed
// append is a failed message, and the file is cut back to its length before
// it. A part that could not be saved is a failed message too. Text written to a terminal shows control characters
// other than tab, line feed and carriage return as "?"; to a file or a
// pipe, and with "-raw", it is written unchanged. Failures go to err, and
// are marked in the MessageOutcome. The run's settings are only read.
#pragma once

#include <fstream>
#include <iosfwd>
#include <string_view>

#include "base/SharedString.h"
#include "read/MailboxReader.h"
#include "receive/MessageOutcome.h"
#include "receive/ViewedMessage.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

class MessageView {
public:
    MessageView(const Settings& settings, Clients& clients, MailboxReader& reader,
                MessageOutcome& outcome, std::ostream& out, std::ostream& err)
        : settings_(settings),
          clients_(clients),
          reader_(reader),
          outcome_(outcome),
          out_(out),
          err_(err) {}

    void setTerminalOutput(bool terminal) { terminalOutput_ = terminal; }
    // The "-harvest:" file, when one is named, for the run.
    void openHarvest();
    void closeHarvest() { harvest_.close(); }

    // number is the message's place in the walk, processed the count of
    // messages the walk has passed so far; size its size in bytes.
    bool showHeaders(unsigned number, long long size, int processed);
    void showBody();
    void appendToFile();

    // The message last shown by showHeaders, and the text a reply or
    // forward quotes (showBody).
    const ViewedMessage& viewed() const { return viewed_; }
    const SharedString& quotedBody() const { return quotedBody_; }

    // The header fields of the message just read (From, To, Cc, Subject,
    // Importance, Disposition-Notification-To, Sensitivity); message 0, the
    // empty one, has none but givenTo.
    static ViewedMessage viewedMessage(const MailboxReader& reader, unsigned number,
                                       const SharedString& givenTo);
    // The same into a web page's own settings (its copy of the run's): message
    // 0 clears them all but To.
    static void fillMessageSettings(Settings& page, const MailboxReader& reader, unsigned number);

private:
    bool sendReceipt();
    bool saveNamedPart(SharedString& name, const ContentBuffer& data, std::ostream& listing);
    void writeText(std::string_view text);
    void writeText(const ContentBuffer& content);
    void writeHeaderLine(const char* key, const SharedString& value);
    const SharedString& label(std::string_view key) const { return settings_.labels.text(key); }

    const Settings& settings_;
    Clients& clients_;
    MailboxReader& reader_;
    MessageOutcome& outcome_;
    std::ostream& out_;
    std::ostream& err_;
    std::ofstream harvest_;
    bool terminalOutput_ = false;
    ViewedMessage viewed_;
    SharedString quotedBody_;
};

}  // namespace vandra
