// ReceiveDriver: one pass of reading a mailbox through the current reader.
//
// Checks the credentials (asking for the password on the console when none
// is given), opens the reader (POP3 host and port, the IMAP host and port in
// IMAP mode, or the message file with "-mail") with the extra attempts of
// "-retries:", logs in unless "-preauth" or "-cert:" says not to, counts the
// messages ("-xit" ends there), writes the summary line and walks the range
// of "-msg:" and "-first:". Each message passes the filters ("-masq:",
// "-alias:", "-pat:"/"-nopat:" on the subject, "-spat:"/"-nospat:" on the
// sender; each on a fresh header fetch) and is then fetched (headers alone
// with "-br") and either only fetched ("-filter:"), piped to "-exec:",
// appended to the "-file:" file (after "-sep:"), or shown: numbered header
// lines, body text, text parts and the attachments, saved with saveAttachment
// into "-extract:" ("-unique", "-text", "-noatt"). "-harvest:" collects the
// reply addresses, "-receipt" answers a Disposition-Notification-To through
// the current sender. "-rm" and "-unrm" delete or undelete each processed
// message (with "-br": the whole range after the loop, without fetching). The
// reader is quit on every path after it was opened; the last message's
// fields (to, from, cc, subject, importance text, receipt address,
// sensitivity) are kept as viewed(), never in the settings.
//
// IMAP (RFC 3501), after the login and in this order: "-create:", "-delete:",
// "-list:" (each folder name on a line of its own), SELECT of "-mbox:", then
// "-move:" (MOVE of RFC 6851 when offered; else COPY and \Deleted, and with
// UIDPLUS an expunge of that message alone) and "-copy:" of the "-msg:"
// message. On an empty folder "-idle" and "-idle:" wait with IDLE (RFC 2177)
// until mail arrives, each wait at most the "-idle:" seconds, and select the
// folder again. "-sort:" (with "-search:" as its criteria) and "-search:"
// alone narrow and order the messages on the server. Messages are then
// fetched, deleted and undeleted by their UIDs;
// "-bs" lists the body structure ("part:1, MIME=TEXT/PLAIN, size=42") instead
// of fetching (after a sort or search, of the listed message, by its UID, as
// "-size" shows its size), and "-part:" fetches one section, decoded by "-encoding:"
// ("base64", "quoted-printable", a name with "uue"). "-purge" expunges when
// the reader is quit. A deletion after browsing names the message by UID.
//
// A message is deleted only when everything asked for it succeeded: it was
// read whole (no parser limit dropped content), its attachments were
// written and synced, its "-file:" append worked (synced; a failed one, or
// one a signal interrupts, is cut back off the file), what was shown reached
// standard output ("Could not write message #n to standard output": the walk
// ends there) and its "-exec:" command exited 0. Saved parts and appends are
// synced (file and folder) only with "-rm": without it the server keeps its
// copy.
// Message text and parts of any size are written from the parser's buffers
// piece by piece; with "-extract" a large part waits in the extraction folder
// (when it can be written to) and is saved by giving it its name. A message
// whose content could not be kept at all (a full disk) is neither shown,
// saved nor deleted: "Could not keep message #n: <why>", and the run ends
// with 1.
// Otherwise it stays on the server, the failure is reported on standard
// error and the run goes on with the next message. The run then ends with 1
// after a failed append, receipt or attachment, and after the other
// failures only when "-rm" was given. A deletion is reported once the server
// took it: "Deleted message #n", with " (marked deleted)" in IMAP without
// "-purge", where the message is only flagged; after browsing a refused one
// is "Could not delete message #uid, error= n", the others go on and the
// run ends with 1. In IMAP a message flagged \Deleted (left by an earlier
// "-rm" without "-purge") is passed over, unless "-unrm" or a "-search:" of
// the user's asks for it. A receipt goes to the first address of
// Disposition-Notification-To; when it names several, only when that first
// one is in the domain of From. Bodies and text parts written to a terminal
// show control characters other than tab, line feed and carriage return as
// "?"; to a file or a pipe, and with "-raw", they are written unchanged.
//
// "-relay:" sends each message on unchanged (MessageRelay); "-tolist:" hands
// each message to the list and file server (ListServer), which keeps the
// list file locked for the run and writes it back when it changed, also when
// the run ends early. Not served here (refused with a "Could not read mail: "
// line and 1, before anything is opened): web mode (CGI, "-auth").
//
// A message that another session deleted after this one listed it (POP3:
// "-ERR" to RETR or TOP whose words say the message is missing, "expunged",
// "deleted", "no such message", "not found" and the like, and not a server
// failure such as "[SYS/TEMP]";
// IMAP: a UID FETCH answered without the message, or with EXPUNGEISSUED) is
// reported and passed over: "Could not retrieve message (i/n), error= -1
// (gone from the server, skipped): " and the server's line. It is no failure
// of the run, unless every message the walk reached was gone: then nothing
// was done and the run ends with 1.
//
// Result: the cycle's exit code: 0 after a completed pass, the message count
// with "-xit" (at most kMaxExitCount), 1 after a failure: "Missing userid", "Missing password",
// "Could not connect to: host:port, error= n" (and the reader's reason),
// "Could not log in as 'user' to: host:port" and the server's line, "Could not
// retrieve message (i/n), error= n", "Could not delete message, error= n",
// "Could not connect to server: ..." (receipt), or a message kept after a
// failure. An IMAP step that fails ends the run the same way, with the
// server's line after the report: "Could not create folder 'name'", "Could
// not delete folder", "Could not list folders", "Could not select folder",
// "Could not move message #i to 'name'", "Could not copy message ...",
// "Could not wait for new mail" (also when the server offers no IDLE),
// "Could not sort messages", "Could not search messages", each followed by
// ", error= n". Reports go to out, errors and warnings to err; every line is
// flushed. Header values and server lines are shown with control characters
// replaced by "?"; the password is never written.
//
// The driver keeps the run's sequence; ImapSteps does the IMAP steps,
// MailboxMessages addresses each message (MessageRef) by number or UID,
// MessageView shows, appends and answers it, MessageOutcome keeps its
// failures.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ImapReader.h"
#include "receive/ImapSteps.h"
#include "receive/ListFile.h"
#include "receive/ListRecipients.h"
#include "receive/MailboxMessages.h"
#include "receive/MessageOutcome.h"
#include "receive/MessageRef.h"
#include "receive/MessageView.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

class ReceiveDriver {
public:
    ReceiveDriver(const Settings& settings, Clients& clients, std::ostream& out, std::ostream& err,
                  std::istream& in);

    int run();

    // Standard output is a terminal: message text is written with its
    // control characters (other than tab, line feed, carriage return) as "?".
    void setTerminalOutput(bool terminal) { view_.setTerminalOutput(terminal); }

    // What the run learnt, for its caller: the last message viewed and how
    // many messages the walk passed. The settings are only read.
    const ViewedMessage& viewed() const { return view_.viewed(); }
    int processedCount() const { return processed_; }

    // The highest count "-xit" gives as its exit status.
    static constexpr int kMaxExitCount = 255;

private:
    // What the pass over one message asks the loop to do next.
    enum class Next { nextMessage, endLoop, fail };

    bool refuseUnavailable();
    bool takeCredentials();
    bool openReader();
    bool logIn();
    // "Could not retrieve message (i/n), error= n": the run ends, unless the
    // message is gone from the server (goneFromServer): then the line says
    // so and the walk goes on with the next message.
    Next retrieveFailed(const MessageRef& message, const Result& result);
    // The server answered a fetch of a message it listed with "no such
    // message" (another session deleted it meanwhile), and the session goes on.
    bool goneFromServer(const Result& result) const;
    // The message of the walk: in IMAP as listed when the walk began, since
    // another session's deletion renumbers the messages after it.
    MessageRef referenceOf(unsigned number);
    void takeWalk(unsigned start, unsigned last, unsigned total);
    void writeSummary(int count);
    void setUpReader();
    Next processMessage(unsigned number);
    // 1 keep, 0 skip, -1 the header fetch failed (its Result in failure).
    int passesFilters(const MessageRef& message, std::optional<Result>& failure);
    bool headerFetched(const MessageRef& message, std::optional<Result>& failure);
    Result fetchForShowing(const MessageRef& message);
    // A message that failed is not deleted: true after the warning.
    bool keepsFailedMessage(const MessageRef& message);
    Next removeMessage(const MessageRef& message);
    // " (marked deleted)" where a deletion only flags the message.
    const char* deletionNote(bool undelete) const;
    // Flushes standard output: false (the message failed) when it was not
    // all written.
    bool shownWhole(unsigned number);
    // An IMAP message flagged \Deleted that this walk passes over.
    bool skipsDeleted(const MessageRef& message);
    bool skipsDeletedMessages() const;
    void deleteAfterBrowsing(int count);
    void quitReader();
    Next relay();
    Next answerListMessage(const MessageRef& message);
    const SharedString& label(std::string_view key) const { return settings_.labels.text(key); }

    const Settings& settings_;
    Clients& clients_;
    MailboxReader& reader_;
    // The walked messages, by number or by UID.
    MailboxMessages messages_;
    // The IMAP steps, when the reader is the IMAP one.
    std::optional<ImapSteps> imapSteps_;
    std::ostream& out_;
    std::ostream& err_;
    std::istream& in_;
    MessageOutcome outcome_;
    MessageView view_;
    // Index: the message number (IMAP only, empty otherwise).
    std::vector<MessageRef> walk_;
    // Messages of the walk that were reached, and those of them found gone.
    unsigned reached_ = 0;
    unsigned gone_ = 0;

    SharedString host_;
    SharedString port_;
    // The password of the login: the settings' one, or what the prompt gave.
    SharedString password_;
    int processed_ = 0;
    // Held for the run while the list server works on its list file, and
    // the list's entries.
    ListFileLock listLock_;
    ListRecipients list_;
};

// The receive driver on the console streams.
int runReceive(const Settings& settings, Clients& clients);

// Position of word in text, ignoring case, or -1; an empty or absent text
// gives -1.
int findNoCase(const char* text, const char* word);

}  // namespace vandra
