// ImapSteps: the IMAP (RFC 3501) work of a pass around the message walk.
//
// prepareFolder runs, after the login and in this order: "-create:",
// "-delete:", "-list:" (each folder name on a line of its own), SELECT of
// "-mbox:", then "-move:" and "-copy:" of the "-msg:" message. narrow waits
// on an empty folder with IDLE (RFC 2177) for "-idle"/"-idle:" until mail
// arrives, each wait at most the "-idle:" seconds, selects the folder again,
// and then lets "-sort:" (with "-search:" as its criteria) or "-search:"
// alone order the messages on the server (MailboxMessages walks them in
// that order from then on). Both return true, or false after a failed step:
// its report ("Could not create folder 'name'", "Could not delete folder
// ...", "Could not list folders ...", "Could not select folder ...", "Could
// not move message #i to 'name'", "Could not copy message ...", "Could not
// wait for new mail" (also when the server offers no IDLE), "Could not sort
// messages", "Could not search messages", each with ", error= n") and the
// server's line are on err and the reader is quit. listStructure writes the
// body structure of one message ("part:1, MIME=TEXT/PLAIN, size=42") and
// returns the fetch status, reporting nothing itself. Folder names and
// server lines are shown with control characters as "?".
#pragma once

#include <iosfwd>
#include <string>

#include "proto/ImapReader.h"
#include "receive/MailboxMessages.h"
#include "receive/MessageRef.h"
#include "settings/Settings.h"

namespace vandra {

class ImapSteps {
public:
    ImapSteps(const Settings& settings, ImapReader& imap, MailboxMessages& messages,
              std::ostream& out, std::ostream& err)
        : settings_(settings), imap_(imap), messages_(messages), out_(out), err_(err) {}

    bool prepareFolder();
    bool narrow();
    Result listStructure(const MessageRef& message);

private:
    bool selectMailbox();
    bool waitForNewMail();
    bool sortOrSearch();
    // Reports a failed step with the server's line and quits: false.
    bool failed(const std::string& what, const Result& result);

    const Settings& settings_;
    ImapReader& imap_;
    MailboxMessages& messages_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace vandra
