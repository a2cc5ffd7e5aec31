// WebMailDriver: the receive driver's walk of a mailbox in a web-mail
// request, writing the pages of PageWriter instead of console text.
//
// A request whose form post was refused (its response written) does nothing;
// a post of the folder, sort or search form is answered with 303 to the list
// it asks for.
// In order: the Basic credentials with "-auth" (BasicAuth; a refusal ends the
// run with 1), the empty line that ends the response header, the page head;
// "Missing userid"/"Missing password"; open (with the extra attempts of
// "-retries:") and log in; a "-get" download of a saved attachment from the
// per-user folder (the CGI directory, "vandra.tmp", "~" and the user name made
// safe), copied in kCopyBlock pieces; in IMAP mode "-create:", "-delete:", the
// folder list, SELECT of "-mbox:", "-move:" and "-copy:" of the "-msg:"
// message; in POP3 mode the messages' unique ids (UIDL; a server without them
// leaves the forms to name messages by number); the count; "-sort:" or
// "-search:", or on the list page the order and search words of its forms
// (ListOrder: SORT, or SEARCH alone where the server has no SORT or the words
// need UTF-8; without either the folder's own order); the folder bar and
// summary on the list page; then each message of the "-msg:" range (0 is the
// empty message of the compose form; the list page of the whole folder is
// one page of Settings::pageSize messages, newest first unless sorted),
// filtered
// by "-masq:", fetched (headers alone with "-br"; on an IMAP list page in the
// folder's order all of them in one header fetch of their UID range, each row
// written as its header arrives, and a message missing from the answer ends
// the page with its "Could not retrieve message" line) and shown: header
// block, body, text parts, attachments saved into the per-user folder with
// download links, buttons or the reply or forward form; "-rm"/"-unrm" per
// message, or with "-br" for the range after the loop (the delete step); the
// list form's action on its checked messages, each found by its UID (or POP3
// unique id) where it is now and skipped when it is gone. The
// reader is quit on every path after it was opened, and the footer ends the
// page.
//
// Failures write the console driver's line to standard error ("Could not
// connect to: ...", "Could not log in as '...' to: ...", "Could not
// retrieve message (i/n), error= n", "Could not delete message, error= n",
// the IMAP steps' "Could not ... , error= n") and the same line, escaped, on
// the page, and return 1. A post whose UID (IMAP) or unique id (POP3) no
// message has any more does nothing: the page is the list as it stands, with
// "Nothing was done: message UID ... is no longer in the folder" (or "UIDL
// ... in the mailbox"); when the id is there under another number, the action
// is done on that number. A message whose attachment could not be saved is
// not deleted. A download of a file that is not there returns 1.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "run/Clients.h"
#include "settings/Settings.h"
#include "webmail/PageWriter.h"

namespace vandra {

class WebMailDriver {
public:
    static constexpr std::size_t kCopyBlock = 1024;

    WebMailDriver(const Settings& settings, Clients& clients, std::ostream& out, std::ostream& err);

    int run();

private:
    int fail(const std::string& text);
    // Ends the header block and writes the page head with the notices.
    void startPage();
    // A change the request asked for and did not get, on the page and on
    // standard error.
    void noteUnchanged(const std::string& text);
    bool changesRequested() const;
    void dropChanges();
    int loginPage(const std::string& why);
    int logOut();
    // The 303 to the list page that ends a change or a login.
    void seeList();
    // The changes of an accepted post, the session's end, then the 303.
    int finishChanges();
    // Maps a posted UID to its message's number now; false (reported, the
    // changes dropped) when the folder no longer has it.
    bool findPostedUid();
    // The same for a posted POP3 unique id, after the ids were read: false
    // also when the connection was lost while reading them (reported).
    bool findPostedUniqueId();
    // Drops the changes and shows the list instead, with the reason.
    void postedMessageGone(const std::string& text);
    bool openAndLogIn();
    int download();
    bool folderOperations();
    bool imapStep(int result, const std::string& what);
    std::uint32_t serverNumber(unsigned number) const;
    // 1 shown, 0 skipped, -1 failure (reported).
    int showMessage(unsigned number);
    // Whether the list page takes its headers in one fetch of the range.
    bool byRange() const;
    // Messages first..last of the list page from one header fetch: 1, or -1
    // when one could not be shown (reported; the rows before it stay).
    int showRange(unsigned first, unsigned last, bool reversed);
    // A sorted or searched list page: the rows of these message numbers (in
    // the order shown) from one header fetch of their UIDs.
    bool bySet() const;
    int showSet(const std::vector<unsigned>& numbers);
    // The list page's order and search (its forms); reversed says the rows
    // go from the last message to the first. False when the server failed
    // (reported).
    bool orderList(bool& reversed);
    // The list form's action on its checked messages: 1 done (a message
    // gone meanwhile is skipped), 0 no known action, -1 failed (reported).
    int listAction();
    // The number of a checked message now, 0 when it is gone.
    int checkedNumber(const std::string& id) const;
    // The row of a fetched message (or of the empty message 0).
    int showRow(unsigned number, std::uint32_t server, long long size);
    void showBody(const SharedString& attachmentDirectory);
    int markDeleted(unsigned number, std::uint32_t server);
    void quitReader();

    // The page's own copy of the run's settings: the driver writes the
    // message shown, its list position and the request's Basic login into it.
    Settings settings_;
    MailboxReader& reader_;
    ImapReader* imap_;
    Pop3Reader* pop3_;
    std::ostream& out_;
    std::ostream& err_;
    PageWriter page_;
    SharedString host_;
    SharedString port_;
    std::vector<SharedString> folders_;
    SharedString trash_;  // where a deletion moves to, "" to flag \Deleted
    bool sorted_ = false;
    bool pageStarted_ = false;
    bool opened_ = false;
    bool messageFailed_ = false;
    bool headerEnded_ = false;
    bool downloading_ = false;
    bool acting_ = false;
    // The failure is a login the mail server refused (or had no credentials for).
    bool credentialsRefused_ = false;
    std::vector<std::string> notices_;
};

// The web-mail driver on the console streams.
int runWebMail(const Settings& settings, Clients& clients);

}  // namespace vandra
