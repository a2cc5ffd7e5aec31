#include "receive/ImapSteps.h"

#include <ostream>

#include "receive/ShownText.h"

namespace vandra {

namespace {

// The idle steps give the reader's integer (0: no continuation, -1 the
// server's no or a time-out, -errno a lost connection) as the failure.
Result idleFailure(const char* step, int got) {
    using Kind = Result::Kind;
    const Kind kind = got == 0 ? Kind::neutral : got < -1 ? Kind::lost : Kind::refused;
    return Result::failure(kind, step, {}, got < -1 ? -got : 0);
}

}  // namespace

bool ImapSteps::failed(const std::string& what, const Result& result) {
    err_ << what << ", error= " << result.status() << std::endl;
    // The server's own words (or why the command was not sent).
    if (imap_.replyLine[0] != '\0') err_ << ShownText::lastReply(imap_) << std::endl;
    // The run ends on the step's failure, whatever the session's end says.
    static_cast<void>(imap_.closeSession());
    return false;
}

bool ImapSteps::prepareFolder() {
    const SharedString& create = settings_.createFolder;
    const SharedString& remove = settings_.deleteFolder;
    if (!create.empty()) {
        const Result result = imap_.createFolder(create);
        if (result.failed()) {
            return failed("Could not create folder '" + ShownText::printable(create) + "'", result);
        }
    }
    if (!remove.empty()) {
        const Result result = imap_.deleteFolder(remove);
        if (result.failed()) {
            return failed("Could not delete folder '" + ShownText::printable(remove) + "'", result);
        }
    }
    const SharedString& pattern = settings_.listPattern;
    if (!pattern.empty()) {
        const Result result = imap_.listFolders(pattern);
        if (result.failed()) {
            return failed("Could not list folders '" + ShownText::printable(pattern) + "'", result);
        }
        SharedString name;
        while (imap_.nextFolderName(name) == 1) out_ << ShownText::printable(name) << std::endl;
    }
    if (!selectMailbox()) return false;

    // The "-msg:" message is the one moved or copied.
    const int start = settings_.firstMessage;
    const SharedString& moveTo = settings_.moveTo;
    const SharedString& copyTo = settings_.copyTo;
    if (!moveTo.empty()) {
        const Result result = imap_.moveMessage(start, moveTo);
        if (result.failed()) {
            return failed("Could not move message #" + std::to_string(start) + " to '" +
                              ShownText::printable(moveTo) + "'",
                          result);
        }
    }
    if (!copyTo.empty()) {
        const Result result = imap_.copyMessage(start, copyTo, 0);
        if (result.failed()) {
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
    const Result result = imap_.selectFolder(settings_.mailbox);
    if (result.succeeded()) return true;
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
                if (started == 0 && !imap_.canIdle()) {
                    err_ << "Could not wait for new mail: the server offers no IDLE" << std::endl;
                    static_cast<void>(imap_.closeSession());
                    return false;
                }
                return failed("Could not wait for new mail", idleFailure("IDLE", started));
            }
        }
        // S: * 1 EXISTS
        const int waited = imap_.waitIdle(settings_.idle);
        if (waited < 0) {
            return failed("Could not wait for new mail", idleFailure("IDLE", waited));
        }
    }
    const int ended = imap_.endIdle();
    if (ended < 0) {
        return failed("Could not wait for new mail", idleFailure("DONE", ended));
    }
    return selectMailbox();
}

bool ImapSteps::sortOrSearch() {
    const SharedString& sort = settings_.sort;
    const SharedString& search = settings_.search;
    if (!sort.empty()) {
        messages_.setListed();
        // Without SORT on the server (neutral) the messages keep their order.
        const Result result = imap_.sortMessages(sort, search);
        if (result.failed() && result.kind() != Result::Kind::neutral)
            return failed("Could not sort messages", result);
    } else if (!search.empty()) {
        messages_.setListed();
        const Result result = imap_.searchMessages(search);
        if (result.failed()) return failed("Could not search messages", result);
    }
    return true;
}

Result ImapSteps::listStructure(const MessageRef& message) {
    Result fetched = messages_.fetchStructure(message);
    if (fetched.failed()) return fetched;
    for (const BodyPart& part : imap_.bodyParts) {
        out_ << "part:" << ShownText::printable(part.number)
             << ", MIME=" << ShownText::printable(part.mimeType) << ", size=" << part.size
             << std::endl;
    }
    return fetched;
}

}  // namespace vandra
