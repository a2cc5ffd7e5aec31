/*
 * Runs the IMAP commands that come before the messages are walked, and prints the structure of
 * single messages. prepareFolder has to come first, because narrow counts, sorts and searches in
 * the folder it selected. Both stop at their first failure with the session closed, so after false
 * nothing more can be asked of the reader. listStructure leaves the session open and hands its
 * status back.
 */
#include "receive/ImapSteps.h"

#include <ostream>

#include "receive/ShownText.h"

namespace vandra {

bool ImapSteps::failed(const std::string& what, int result) {
    err_ << what << ", error= " << result << std::endl;
    // The server's own words (or why the command was not sent).
    if (imap_.replyLine[0] != '\0') err_ << ShownText::lastReply(imap_) << std::endl;
    // Closed only now, because the lines above still read the reader's last reply.
    imap_.closeSession();
    return false;
}

bool ImapSteps::prepareFolder() {
    const SharedString& create = settings_.createFolder;
    const SharedString& remove = settings_.deleteFolder;
    if (!create.empty()) {
        const int result = imap_.createFolder(create);
        // Only 1 or more counts as done; 0 fails this step too, unlike in sortOrSearch.
        if (result < 1) {
            return failed("Could not create folder '" + ShownText::printable(create) + "'", result);
        }
    }
    if (!remove.empty()) {
        const int result = imap_.deleteFolder(remove);
        if (result < 1) {
            return failed("Could not delete folder '" + ShownText::printable(remove) + "'", result);
        }
    }
    const SharedString& pattern = settings_.listPattern;
    if (!pattern.empty()) {
        const int result = imap_.listFolders(pattern);
        if (result < 1) {
            return failed("Could not list folders '" + ShownText::printable(pattern) + "'", result);
        }
        SharedString name;
        while (imap_.nextFolderName(name) == 1) out_ << ShownText::printable(name) << std::endl;
    }
    // Selected after the create, so the mailbox may be the folder just made, and before the move
    // and copy, which name a message by its number in the selected folder.
    if (!selectMailbox()) return false;

    // The "-msg:" message is the one moved or copied.
    const int start = settings_.firstMessage;
    const SharedString& moveTo = settings_.moveTo;
    const SharedString& copyTo = settings_.copyTo;
    if (!moveTo.empty()) {
        const int result = imap_.moveMessage(start, moveTo);
        if (result < 1) {
            return failed("Could not move message #" + std::to_string(start) + " to '" +
                              ShownText::printable(moveTo) + "'",
                          result);
        }
    }
    if (!copyTo.empty()) {
        const int result = imap_.copyMessage(start, copyTo, 0);
        if (result < 1) {
            return failed("Could not copy message #" + std::to_string(start) + " to '" +
                              ShownText::printable(copyTo) + "'",
                          result);
        }
    }
    return true;
}

bool ImapSteps::narrow() {
    return waitForNewMail() && sortOrSearch();
}

bool ImapSteps::selectMailbox() {
    const int result = imap_.selectFolder(settings_.mailbox);
    if (result >= 1) return true;
    return failed("Could not select folder '" + ShownText::printable(settings_.mailbox) + "'",
                  result);
}

bool ImapSteps::waitForNewMail() {
    if (settings_.idle <= 0 || imap_.messageCount() != 0) return true;
    while (imap_.messageCount() == 0) {
        if (!imap_.isIdling()) {
            // C: 5 IDLE
            // S: + idling
            // (again after a server that ended the idle state by itself)
            const int started = imap_.startIdle();
            if (started < 1) {
                // This case gets a line without an error number or a server reply, so it closes
                // the session itself instead of going through failed.
                if (started == 0 && !imap_.canIdle()) {
                    err_ << "Could not wait for new mail: the server offers no IDLE" << std::endl;
                    imap_.closeSession();
                    return false;
                }
                return failed("Could not wait for new mail", started);
            }
        }
        // S: * 1 EXISTS
        const int waited = imap_.waitIdle(settings_.idle);
        // A wait that ends without an error only leads back to the count: with still 0 messages
        // the loop waits again, and nothing here limits the number of waits.
        if (waited < 0) return failed("Could not wait for new mail", waited);
    }
    // IDLE has to be ended before the SELECT, since the server accepts no other command while it
    // lasts.
    const int ended = imap_.endIdle();
    if (ended < 0) return failed("Could not wait for new mail", ended);
    return selectMailbox();
}

bool ImapSteps::sortOrSearch() {
    const SharedString& sort = settings_.sort;
    const SharedString& search = settings_.search;
    if (!sort.empty()) {
        // The walk is switched to the listed order before the command runs, so a sort result of 0
        // leaves it in that mode too.
        messages_.setListed();
        // Without SORT on the server (0) the messages keep their order.
        const int result = imap_.sortMessages(sort, search);
        if (result < 0) return failed("Could not sort messages", result);
    } else if (!search.empty()) {
        messages_.setListed();
        const int result = imap_.searchMessages(search);
        if (result < 0) return failed("Could not search messages", result);
    }
    return true;
}

int ImapSteps::listStructure(const MessageRef& message) {
    const int fetched = messages_.fetchStructure(message);
    // The loop relies on this fetch for imap_.bodyParts; below 1 nothing is printed, so parts of
    // an earlier message cannot show up here.
    if (fetched < 1) return fetched;
    for (const BodyPart& part : imap_.bodyParts) {
        out_ << "part:" << ShownText::printable(part.number)
             << ", MIME=" << ShownText::printable(part.mimeType) << ", size=" << part.size
             << std::endl;
    }
    return fetched;
}

}  // namespace vandra
