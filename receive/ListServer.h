// ListServer: the mailing-list robot and file server that answer the message
// the reader has just fetched, when "-tolist:" names the subscriber list.
//
// The subject (words decoded as in a URL: "+" a blank, "%XX" a byte) decides,
// tested at its start without regard to case, in this order:
//   "help"          nothing is sent or logged
//   "subscribe"     the sender joins the list (a "#"-marked entry of theirs is
//                   restored in place) and gets "RE: subscribe"; a request from
//                   the list address itself is logged as circular only
//   "unsubscribe"   the sender's entry gets a "#" mark; "RE: unsubscribe"
//   a bounce        subject "Returned mail"/"Undeliverable", or a sender that
//                   begins with "Mail delivery" or holds "MAILER-DAEMON": a
//                   delivery status report ("Action: failed" and a
//                   "Final-Recipient:") marks that recipient with "#"; a
//                   report without "Action:" goes on to the owner
//   (the three above are ordinary messages with "-manual")
//   anything else   from a subscriber (anyone with "-open"): "fetch index",
//                   "index" or "dir" get the file server's index, "fetch " and
//                   "get " the named file (see FileServer), both only with
//                   "-fetch:"; any other message goes to every unmarked
//                   subscriber as Bcc, To "!<list address>" (shown, never
//                   delivered), Reply-To the list (the owner with "-priv",
//                   where only the owner may post), its attachments saved in a
//                   private temporary directory and attached ("-noatt": an
//                   "Attachment deleted: <name>" line instead), with the list
//                   address as envelope sender so that bounces come back to
//                   the list. Others are logged as unknown.
// A message that carries the list's own X-Loop is its own copy come back:
// it is logged ("/loop (ignored): ") and nothing else. A message that a
// machine sent (Auto-Submitted other than "no", Precedence bulk, list or
// junk, an empty Return-Path) is never answered (RFC 3834): its subscribe,
// unsubscribe, index and file requests are logged with "(ignored,
// automatic message)" and change nothing, and an unreadable bounce of it is
// not sent on to the owner; a delivery status report still marks its
// recipient. Copies carry List-Id, X-Loop (the list address) and
// "Precedence: list" after the sender's own header lines. Answers go to one
// address: the Reply-To when it holds a single one, else the first address
// of From (who subscribes is the first address of From).
// A changed list is written (see finishRun) before its request is
// confirmed; when it cannot be written, nothing is sent, the message stays
// and the run ends (fatal).
// Every request is logged on the output stream as the user name, a label
// ("/subscribe: ", "/distribution: ", ...) and its value; "/unknown or
// invalid: " (a post refused by "-priv") goes to the error stream. Values
// from the message are shown with control characters as "?"; the sending
// side writes them into headers on one line.
//
// Texts taken from the message (a distribution's copies, an undelivered
// report sent on to the owner, and its log line) are read from the message's
// buffers piece by piece as they go out (beyond what one part may hold in
// memory; below it as one string), so a message of any size is handled in
// memory that does not grow with it; the parts saved as attachments are
// files attached from disk, and only a multipart copy's text part is taken
// into memory whole.
//
// Answers go out through the current sender, opened for each answer to the
// mail host (news host in news mode) and closed after it. Outcome: its
// Result succeeds when there was nothing more to do or the answer (or
// every copy) was accepted; it fails when the answer or distribution was
// refused or a part could not be saved (the message must stay on the
// server), and it is fatal as well when the sender could not connect
// ("Could not connect to server: host:port, error= n") or the list file
// could not be written: the run ends.
//
// beginRun takes the list file's lock (see ListFileLock) and reads the list
// anew under it; finishRun writes a changed list back (atomically), which an
// answer does at once; both report their failure and return false.
#pragma once

#include <iosfwd>
#include <string>

#include "base/Result.h"
#include "read/JoinedContent.h"
#include "read/MailboxReader.h"
#include "receive/ListFile.h"
#include "receive/ListRecipients.h"
#include "receive/SubscriberList.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra {

class ListServer {
public:
    struct Outcome {
        Result result;
        // The run ends at this failure.
        bool fatal = false;

        // Nothing more to do for the message.
        static Outcome handled();
    };

    ListServer(const Settings& settings, ListRecipients& list, Clients& clients,
               MailboxReader& reader, std::ostream& out, std::ostream& err);

    Outcome answerListMessage();

    static bool beginRun(const Settings& settings, ListRecipients& list, ListFileLock& lock,
                         std::ostream& err);
    static bool finishRun(const Settings& settings, ListRecipients& list, std::ostream& err);

    // "+" becomes a blank, "%" and two hexadecimal digits the byte they give.
    static SharedString decodeUrlText(const SharedString& text);

private:
    Outcome subscribe();
    Outcome unsubscribe();
    // Saves a changed list, answers the request ("subscribe" or
    // "unsubscribe") with the text for a change or for none, and logs it.
    Outcome confirm(const std::string& request, bool changed, const char* changedText,
                    const char* unchangedText);
    Outcome bounce();
    Outcome ordinary();
    Outcome sendIndex();
    Outcome sendFile();
    Outcome distribute();

    // Opens the sender, sends one message and closes the sender again.
    // A text, when given, is the body instead.
    Outcome answer(const SharedString& from, const SharedString& replyTo, const SharedString& to,
                   const SharedString& subject, const SharedString& body,
                   const SharedString& envelope = SharedString(),
                   const JoinedContent* text = nullptr);
    bool openSender();
    static Outcome noConnection();
    static Outcome listNotWritten();
    static Outcome sentOrRefused(bool sent, const char* step);
    // Writes the changed list; false (reported) when it cannot be written.
    bool saveList();
    // A request of a machine's message: logged, never answered.
    Outcome ignoreAutomatic(const std::string& request);
    void log(const std::string& label, const std::string& value);
    void log(const std::string& label, const JoinedContent& text);
    // The body and the texts of the parts without a file name, read from
    // their buffers (never one string).
    JoinedContent wholeText();

    const Settings& settings_;
    ListRecipients& list_;
    MailboxReader& reader_;
    MessageSender& sender_;
    std::ostream& out_;
    std::ostream& err_;
    SubscriberList subscribers_;

    SharedString senderText_;
    SharedString answerTo_;
    std::string bare_;
    bool automatic_ = false;
    SharedString subject_;
    SharedString listAddress_;
    std::string bareList_;
    SharedString host_;
    SharedString port_;
};

}  // namespace vandra
