#include "webmail/WebMailDriver.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/Status.h"
#include "base/Text.h"
#include "receive/AttachmentFiles.h"
#include "receive/MailboxConnect.h"
#include "receive/MessageView.h"
#include "receive/ReceiveDriver.h"
#include "send/MailAddress.h"
#include "send/Report.h"
#include "webmail/BasicAuth.h"
#include "webmail/DisplayText.h"
#include "webmail/ListOrder.h"
#include "webmail/ReplyText.h"
#include "webmail/WebAttachmentDirectory.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

// Lets download() hold its file in a unique_ptr. The pointer does not call its deleter when it is
// null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Compares the type without its parameters or letter case. "Text/HTML ; charset=utf-8" is cut at
// the semicolon, loses its trailing space and matches. Without a semicolon the whole text is
// compared.
bool isHtmlType(const SharedString& type) {
    std::string_view main = type.view().substr(0, type.view().find(';'));
    while (!main.empty() && main.back() == ' ') main.remove_suffix(1);
    // The length test comes first because the view is not null-terminated at its own end; it also
    // keeps "text/htmlx" from matching on its first nine letters.
    return main.size() == 9 && strncasecmp(main.data(), "text/html", 9) == 0;
}

std::string lastReply(const MailboxReader& reader) {
    return printableLine(std::string_view(reader.replyLine.data()));
}

// ctime gives 24 characters and then a newline, as in "Thu Jan  1 00:00:00 1970\n"; the cut drops
// the newline.
std::string timeText() {
    const std::time_t now = std::time(nullptr);
    std::string text = std::ctime(&now);
    return text.substr(0, 24);
}

}  // namespace

namespace {

// Standard output in blocks: the page goes to the web server in a few large
// writes instead of one per line. The page writer flushes at every end of
// line; those flushes only mark a point the page may be cut at, and the
// bytes go when the block is full or the page ends. With the reader's trace
// on (standard output of its own) every flush writes, so that the two stay
// in their order.
class BlockOutput : public std::streambuf {
public:
    explicit BlockOutput(bool passFlushes) : passFlushes_(passFlushes) {
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    // Sends what is still in the block if nobody drained it before. A failure here cannot be
    // reported, so runWebMail drains explicitly first.
    ~BlockOutput() override { drain(); }

    // Writes what the block holds: 0, or -1 when standard output fails.
    int drain() {
        const char* at = pbase();
        int result = 0;
        while (at < pptr()) {
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            // An interrupted call is repeated; a result of 0 counts as failure, or the loop could
            // spin forever.
            const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = -1;
                break;
            }
            at += n;
        }
        // The block is emptied after a failure too: the unsent rest is dropped, and later output
        // has room again.
        setp(buffer_, buffer_ + sizeof buffer_);
        return result;
    }

protected:
    // Called when the block is full. After draining, the character that did not fit becomes the
    // first of the new block; not_eof keeps the return value from looking like a failure when c is
    // eof.
    int_type overflow(int_type c) override {
        if (drain() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    int sync() override { return passFlushes_ ? drain() : 0; }

private:
    bool passFlushes_;
    char buffer_[64 * 1024];
};

}  // namespace

int runWebMail(const Settings& settings, Clients& clients) {
    // What was written through the console streams goes first.
    std::cout.flush();
    std::fflush(stdout);
    BlockOutput block(settings.verbose != 0);
    std::ostream out(&block);
    WebMailDriver driver(settings, clients, out, std::cerr);
    const int result = driver.run();
    block.drain();
    return result;
}

WebMailDriver::WebMailDriver(const Settings& settings, Clients& clients, std::ostream& out,
                             std::ostream& err)
    : settings_(settings),
      reader_(*clients.currentReader),
      imap_(settings.imapMode && clients.currentReader == &clients.imapReader ? &clients.imapReader
                                                                              : nullptr),
      pop3_(!settings.imapMode && clients.currentReader == &clients.pop3Reader ? &clients.pop3Reader
                                                                               : nullptr),
      out_(out),
      err_(err),
      page_(settings_, out) {}

int WebMailDriver::fail(const std::string& text) {
    err_ << text << std::endl;
    if (downloading_ && !headerEnded_) {
        // A download answers with its status alone: no page to show it on.
        if (credentialsRefused_) {
            out_ << "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" << kRealm
                 << "\"\r\n\r\n";
        } else {
            out_ << "Status: 502 Bad Gateway\r\n\r\n";
        }
        out_ << std::flush;
        headerEnded_ = true;
    } else if (!headerEnded_ && credentialsRefused_ && WebMailSession::current().loginPost) {
        // The login form again, with what the mail server said.
        quitReader();
        return loginPage(text);
    } else if (!headerEnded_) {
        startPage();
    }
    if (pageStarted_) {
        page_.failure(text);
        page_.footer();
        pageStarted_ = false;
    }
    quitReader();
    return 1;
}

void WebMailDriver::quitReader() {
    if (opened_) static_cast<void>(reader_.closeSession());
    opened_ = false;
}

void WebMailDriver::startPage() {
    if (headerEnded_) return;
    out_ << "\r\n" << std::flush;
    headerEnded_ = true;
    page_.head(timeText());
    pageStarted_ = true;
    for (const std::string& text : notices_) page_.notice(text);
}

void WebMailDriver::noteUnchanged(const std::string& text) {
    err_ << text << std::endl;
    notices_.push_back(text);
    if (pageStarted_) page_.notice(text);
}

bool WebMailDriver::changesRequested() const {
    const Settings& s = settings_;
    return s.remove || s.purge || !s.moveTo.empty() || !s.copyTo.empty() ||
           !s.createFolder.empty() || !s.deleteFolder.empty() ||
           !WebMailSession::current().listAction.empty();
}

void WebMailDriver::dropChanges() {
    Settings& s = settings_;
    s.remove = s.undelete = s.purge = 0;
    s.moveTo = s.copyTo = s.createFolder = s.deleteFolder = SharedString();
    WebMailSession::current().listAction.clear();
    acting_ = false;
}

int WebMailDriver::loginPage(const std::string& why) {
    if (!why.empty()) err_ << why << std::endl;
    if (!headerEnded_) {
        out_ << "\r\n";
        headerEnded_ = true;
    }
    page_.loginPage(why);
    return 1;
}

int WebMailDriver::logOut() {
    out_ << WebMailAccess::logoutCookieLine(settings_) << "\r\n";
    headerEnded_ = true;
    page_.loginPage("");
    return 0;
}

void WebMailDriver::seeList() {
    // S: 303 See Other: a reload shows the list and repeats nothing.
    out_ << "Status: 303 See Other\r\nLocation: " << page_.listTarget() << "\r\n\r\n" << std::flush;
    headerEnded_ = true;
}

int WebMailDriver::run() {
    WebMailSession& session = WebMailSession::current();
    // A refused form post has written its whole response.
    if (session.refused) return 1;
    // The folder, sort and search forms change nothing: the browser is sent
    // to the list they ask for (the login form's folder goes with its login).
    if (session.listForm && !session.loginPost && WebMailAccess::isPost() &&
        !changesRequested()) {
        seeList();
        return 0;
    }
    if (settings_.auth && !checkBasicAuth(settings_, out_)) return 1;
    downloading_ = settings_.get && !settings_.messageFile.empty();
    const bool noCredentials = settings_.user.empty() && settings_.certificate.empty();
    if (!settings_.auth && !downloading_) {
        // Only the page's own button logs out: a mail's image cannot.
        if (settings_.logout && WebMailAccess::isPost()) return logOut();
        if (session.cookie == WebMailSession::Cookie::refused && noCredentials) {
            return loginPage("Your login has ended or is not valid: log in again");
        }
        if (noCredentials && session.cookie == WebMailSession::Cookie::none) {
            err_ << "Missing userid" << std::endl;
            return loginPage("");
        }
    }
    if (changesRequested()) {
        acting_ = WebMailAccess::formAccepted(settings_, session);
        if (!acting_) {
            dropChanges();
            noteUnchanged(
                "Nothing was changed: changes are made only by a post of this web mail's own "
                "forms");
        }
    }
    if (!downloading_ && !acting_ && !session.loginPost) startPage();

    credentialsRefused_ = true;
    if (settings_.user.empty() && settings_.certificate.empty()) return fail("Missing userid");
    if (settings_.password.empty() && settings_.certificate.empty()) {
        return fail("Missing password");
    }
    credentialsRefused_ = false;
    if (!openAndLogIn()) return 1;
    if (downloading_) {
        out_ << "\r\n" << std::flush;
        headerEnded_ = true;
        return download();
    }
    if (session.loginPost && !settings_.auth && !headerEnded_) {
        const std::string cookie = WebMailAccess::loginCookieLine(settings_, session);
        if (cookie.empty()) return fail("Could not log in: the login could not be sealed");
        quitReader();
        out_ << cookie;
        seeList();
        return 0;
    }
    // A view link names its message by UID as a form does.
    if (session.messageUid.empty() && !acting_) session.messageUid = settings_.viewUid.str();
    if (imap_ != nullptr && !folderOperations()) return 1;
    if (pop3_ != nullptr && !findPostedUniqueId()) return 1;
    if (acting_) return finishChanges();
    if (!headerEnded_) startPage();

    const bool listPage = settings_.html && settings_.browse && !settings_.remove &&
                          settings_.listPattern.empty() && settings_.masq.empty();
    // The whole folder in pages, in the order its forms ask for; a range of
    // "-msg:" or "-first:" is shown as it is.
    const bool paged = listPage && settings_.firstMessage == 1 &&
                       settings_.lastMessage == Settings::kNoLimit;
    int count = reader_.messageCount();
    bool reversed = false;
    if (imap_ != nullptr) {
        if (!settings_.sort.empty()) {
            sorted_ = true;
            if (!imapStep(reader_.sortMessages(settings_.sort, settings_.search).status(),
                          "Could not sort messages"))
                return 1;
        } else if (!settings_.search.empty()) {
            sorted_ = true;
            if (!imapStep(imap_->searchMessages(settings_.search).status(),
                          "Could not search messages"))
                return 1;
        } else if (paged && !orderList(reversed)) {
            return 1;
        }
        count = reader_.messageCount();
    } else if (paged) {
        // POP3 has no order but the server's: newest last, shown first.
        reversed = true;
    }

    if ((!settings_.html || settings_.browse) && settings_.listPattern.empty() && !settings_.raw &&
        !settings_.remove && settings_.masq.empty()) {
        page_.folderBarStart(folders_);
        page_.summary(count, reader_.totalSize);
        page_.folderBarEnd();
    }

    // The page decodes the encoded words itself, each from its own charset.
    reader_.decodeWords = 0;
    reader_.raw = settings_.raw;
    reader_.purge = settings_.purge;
    reader_.extract = settings_.extract;
    // A reply quotes the plain version of an alternative, a page shows the HTML one.
    reader_.preferHtml = settings_.reply || settings_.forward ? 0 : 1;

    const auto total = static_cast<unsigned>(std::max(count, 0));
    // Positions in the order shown; the first page of all by default.
    unsigned first = static_cast<unsigned>(settings_.firstMessage);
    unsigned last = std::min(total, static_cast<unsigned>(settings_.lastMessage));
    if (listPage) {
        if (paged) {
            const unsigned size = settings_.pageSize > 0 ? static_cast<unsigned>(settings_.pageSize)
                                                         : std::max(total, 1u);
            const unsigned pages = std::max(1u, (total + size - 1) / size);
            const unsigned page = static_cast<unsigned>(
                std::clamp(settings_.listPage, 1, static_cast<int>(std::min(pages, 1u << 30))));
            settings_.listPage = static_cast<int>(page);
            first = (page - 1) * size + 1;
            last = std::min(total, page * size);
            page_.listControls(folders_, total == 0 ? 0 : static_cast<int>(first),
                               static_cast<int>(last), static_cast<int>(total),
                               static_cast<int>(page), static_cast<int>(pages));
        }
        page_.listStart(folders_);
    }
    const auto numberAt = [&](unsigned position) {
        return reversed ? total + 1 - position : position;
    };

    bool failed = false;
    for (unsigned position = first; position <= last && position <= total; ++position) {
        if (position > 0 && byRange()) {
            // The rest of the page in one header fetch.
            const unsigned a = numberAt(position);
            const unsigned b = numberAt(last);
            if (showRange(std::min(a, b), std::max(a, b), reversed) < 0) return 1;
            break;
        }
        if (position > 0 && listPage && bySet()) {
            // A sorted or searched page: its UIDs in one header fetch.
            std::vector<unsigned> numbers;
            for (unsigned p = position; p <= last && p <= total; ++p) numbers.push_back(numberAt(p));
            if (showSet(numbers) < 0) return 1;
            break;
        }
        const int shown = showMessage(position == 0 ? 0 : numberAt(position));
        if (shown < 0) return 1;
        failed = failed || messageFailed_;
    }
    if (listPage) page_.listEnd(static_cast<int>(total));

    quitReader();
    page_.footer();
    pageStarted_ = false;
    return failed ? 1 : 0;
}

bool WebMailDriver::orderList(bool& reversed) {
    // The list page's own sort and search forms: the order from a fixed set,
    // the search words quoted, never the request's text as a command.
    const ListOrder order(settings_.listOrder.view());
    const std::string find = ListOrder::searchCriteria(settings_.listFind.view());
    // SORT names one charset for the search words: words beyond ASCII are
    // searched alone, in the folder's order.
    const bool utf8 = ListOrder::needsUtf8(settings_.listFind.view());
    const std::string criteria = order.sortCriteria();
    int result = status::kOk;
    if (!criteria.empty() && !utf8) {
        sorted_ = true;
        result = reader_.sortMessages(SharedString(criteria), SharedString(find)).status();
        // Without SORT the reader searched alone (or did nothing): the
        // folder's order, in the direction asked for.
        if (result == status::kNeutral) {
            sorted_ = !find.empty();
            reversed = order.descending();
        }
    } else if (!find.empty()) {
        sorted_ = true;
        result =
            imap_->searchMessages(SharedString(utf8 ? "CHARSET UTF-8 " + find : find)).status();
        reversed = order.descending();
    } else {
        reversed = order.descending();
    }
    return imapStep(result, "Could not sort messages");
}

int WebMailDriver::listAction() {
    WebMailSession& session = WebMailSession::current();
    const std::string& act = session.listAction;
    const bool known = act == "delete" || act == "undelete" ||
                       (imap_ != nullptr && (act == "move" || act == "read" || act == "unread"));
    if (!known) {
        err_ << "Nothing was done: the list's action is not known" << std::endl;
        return 0;
    }
    if (act == "move" && session.moveTarget.empty()) {
        fail("Could not move messages: no folder was chosen");
        return -1;
    }
    for (const std::string& id : session.checkedIds) {
        const int number = checkedNumber(id);
        if (number < 1) {
            // Gone since the page was made: nothing else is taken for it.
            err_ << "Nothing was done to message "
                 << printableLine(std::string_view(id).substr(0, 80))
                 << ": it is no longer in the folder" << std::endl;
            continue;
        }
        const std::uint32_t uid = imap_ != nullptr ? reader_.messageUid(number) : 0;
        int result = 0;
        std::string what;
        if (act == "delete" || act == "undelete") {
            settings_.undelete = act == "undelete";
            result = markDeleted(static_cast<unsigned>(number), uid);
            what = "Could not delete message";
        } else if (act == "move") {
            result = reader_.moveMessage(number, session.moveTarget).status();
            what = "Could not move message #" + std::to_string(number) + " to '" +
                   printableLine(session.moveTarget.view()) + "'";
        } else {
            result = imap_->markSeenByUid(uid, act == "read").status();
            what = "Could not mark message #" + std::to_string(number);
        }
        if (result < 1) {
            std::string text = what + ", error= " + std::to_string(result);
            if (reader_.replyLine[0] != '\0') text += "\n" + lastReply(reader_);
            fail(text);
            return -1;
        }
    }
    return 1;
}

int WebMailDriver::checkedNumber(const std::string& id) const {
    if (imap_ != nullptr) {
        if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        const unsigned long long uid = std::stoull(id);
        const int count = reader_.messageCount();
        for (int number = 1; number <= count; ++number) {
            if (reader_.messageUid(number) == uid) return number;
        }
        return 0;
    }
    // "#n": a server without unique ids, whose forms name messages by number.
    if (id.size() > 1 && id.size() <= 10 && id[0] == '#' &&
        id.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int number = std::stoi(id.substr(1));
        return number <= reader_.messageCount() && pop3_->uniqueId(number).empty() ? number : 0;
    }
    return pop3_->numberOfUniqueId(id);
}

int WebMailDriver::finishChanges() {
    if (!WebMailSession::current().listAction.empty() && listAction() < 0) return 1;
    if (settings_.remove) {
        const auto total = static_cast<unsigned>(std::max(reader_.messageCount(), 0));
        const auto first = static_cast<unsigned>(std::max(settings_.firstMessage, 0));
        const unsigned end = std::min(total, static_cast<unsigned>(settings_.lastMessage));
        // The UIDs first: a move to Trash renumbers the rest.
        std::vector<std::pair<unsigned, std::uint32_t>> chosen;
        for (unsigned number = std::max(first, 1u); number <= end; ++number)
            chosen.emplace_back(number, serverNumber(number));
        for (const auto& [number, server] : chosen) {
            const int result = markDeleted(number, server);
            if (result < 1)
                return fail("Could not delete message, error= " + std::to_string(result));
        }
    }
    // The purge and POP3's deletions take effect as the session ends.
    reader_.purge = settings_.purge;
    const int closed = reader_.closeSession().status();
    opened_ = false;
    if (closed < 0) {
        return fail("Could not end the mailbox session, error= " + std::to_string(closed) + "\n" +
                    lastReply(reader_));
    }
    seeList();
    return 0;
}

bool WebMailDriver::findPostedUid() {
    const std::string& text = WebMailSession::current().messageUid;
    if (text.empty() || imap_ == nullptr) return true;
    std::uint32_t uid = 0;
    bool valid = text.size() <= 10;
    for (const char c : text) {
        if (c < '0' || c > '9') valid = false;
    }
    if (valid) {
        const unsigned long long value = std::stoull(text);
        valid = value > 0 && value <= std::numeric_limits<std::uint32_t>::max();
        if (valid) uid = static_cast<std::uint32_t>(value);
    }
    const int count = reader_.messageCount();
    for (int number = 1; valid && number <= count; ++number) {
        if (reader_.messageUid(number) == uid) {
            settings_.firstMessage = settings_.lastMessage = number;
            return true;
        }
    }
    // Another client expunged it since the page was made: acting on the
    // message now at its number would hit another one.
    postedMessageGone("Nothing was done: message UID " + printableLine(text) +
                      " is no longer in the folder");
    return false;
}

bool WebMailDriver::findPostedUniqueId() {
    // C: UIDL
    // S: -ERR Unknown command       (the forms name messages by number)
    if (pop3_->readUniqueIds() < 1 && !pop3_->isConnected()) {
        opened_ = false;
        fail("Could not list the messages' unique ids\n" + lastReply(reader_));
        return false;
    }
    const std::string& text = WebMailSession::current().messageUniqueId;
    if (text.empty()) return true;
    // Another session may have deleted a message before it since the page
    // was made: the id is looked up wherever it is now.
    const int posted = settings_.firstMessage;
    const int number =
        posted > 0 && pop3_->uniqueId(posted) == text ? posted : pop3_->numberOfUniqueId(text);
    if (number > 0) {
        settings_.firstMessage = settings_.lastMessage = number;
        return true;
    }
    // No id can be that long: only its start is shown.
    const std::string shown = printableLine(std::string_view(text).substr(0, 80));
    postedMessageGone("Nothing was done: message UIDL " + shown + " is no longer in the mailbox");
    return true;
}

void WebMailDriver::postedMessageGone(const std::string& text) {
    // The list instead, as it stands now.
    dropChanges();
    settings_.firstMessage = 1;
    settings_.lastMessage = Settings::kNoLimit;
    settings_.browse = 1;
    settings_.reply = settings_.forward = 0;
    noteUnchanged(text);
    if (!headerEnded_) startPage();
}

bool WebMailDriver::openAndLogIn() {
    const int result = connectToMailbox(reader_, settings_, host_, port_).status();
    if (result <= 0) {
        reader_.close();
        fail("Could not connect to: " + host_.str() + ":" + port_.str() +
             ", error= " + std::to_string(result));
        return false;
    }
    opened_ = true;
    if (settings_.preauth || !settings_.certificate.empty()) return true;
    if (reader_.login(settings_.user, settings_.password).succeeded()) return true;
    credentialsRefused_ = true;
    fail("Could not log in as '" + printableLine(settings_.user.view()) + "' to: " + host_.str() +
         ":" + port_.str() + "\n" + lastReply(reader_));
    return false;
}

// Sends one saved attachment from the user's folder to the browser. run() comes here only after
// openAndLogIn() has succeeded. The result stays 1 when the file cannot be opened.
int WebMailDriver::download() {
    const SharedString& cgiDirectory = WebMailSession::current().cgiDirectory;
    ::mkdir(cgiDirectory.text(), 0700);
    const SharedString directory = webAttachmentDirectory(cgiDirectory, settings_.user);
    // Only a name inside the user's own folder.
    const SharedString path = directory + "/" + attachmentBaseName(settings_.messageFile);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.text(), "rb"));
    int result = 1;
    if (file) {
        char block[kCopyBlock];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
            out_.write(block, static_cast<std::streamsize>(got));
        }
        out_.flush();
        // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
        result = std::ferror(file.get()) ? 1 : 0;
    }
    quitReader();
    return result;
}

// Turns a reader result into "go on" or a reported failure. A result of 0 passes only for sorting,
// which is recognised by its message text: the text here and the one in run() must stay identical,
// or a sort that returns 0 ends the page.
bool WebMailDriver::imapStep(int result, const std::string& what) {
    if (result >= 1 || (result == 0 && what == "Could not sort messages")) return true;
    std::string text = what + ", error= " + std::to_string(result);
    if (reader_.replyLine[0] != '\0') text += "\n" + lastReply(reader_);
    fail(text);
    return false;
}

bool WebMailDriver::folderOperations() {
    const Settings& s = settings_;
    if (!s.createFolder.empty() &&
        !imapStep(reader_.createFolder(s.createFolder).status(),
                  "Could not create folder '" + printableLine(s.createFolder.view()) + "'"))
        return false;
    if (!s.deleteFolder.empty() &&
        !imapStep(reader_.deleteFolder(s.deleteFolder).status(),
                  "Could not delete folder '" + printableLine(s.deleteFolder.view()) + "'"))
        return false;
    if (!imapStep(reader_.listFolders(s.listPattern).status(), "Could not list folders"))
        return false;
    SharedString name;
    while (reader_.nextFolderName(name) == 1) folders_.push_back(name);
    // The Trash folder: the one the server marks so, else one named Trash;
    // in Trash itself a deletion flags the message as elsewhere without one.
    trash_ = imap_->trashFolder();
    for (const SharedString& folder : folders_) {
        if (trash_.empty() && Text::equalsNoCase(folder.view(), "Trash")) trash_ = folder;
    }
    if (trash_ == s.mailbox) trash_ = SharedString();
    if (!imapStep(reader_.selectFolder(s.mailbox).status(),
                  "Could not select folder '" + printableLine(s.mailbox.view()) + "'"))
        return false;
    findPostedUid();
    const std::string number = std::to_string(s.firstMessage);
    if (!s.moveTo.empty()) {
        if (!imapStep(reader_.moveMessage(s.firstMessage, s.moveTo).status(),
                      "Could not move message #" + number + " to '" +
                          printableLine(s.moveTo.view()) + "'"))
            return false;
        // The move took the message out of the folder (or flagged it where
        // the server can do neither MOVE nor UID EXPUNGE): the form's "-rm"
        // has nothing left to do, and acting on its number now would mark
        // the message after it.
        settings_.remove = 0;
    }
    if (!s.copyTo.empty() && !imapStep(reader_.copyMessage(s.firstMessage, s.copyTo, 0).status(),
                                       "Could not copy message #" + number + " to '" +
                                           printableLine(s.copyTo.view()) + "'"))
        return false;
    return true;
}

// Translates a row number into what the server is asked for. Without IMAP it is the number itself.
// If a sort gives the UIDs 40, 12, row 1 stands for 40, although message 1 of the folder may have
// another UID.
std::uint32_t WebMailDriver::serverNumber(unsigned number) const {
    if (imap_ == nullptr) return number;
    const int n = static_cast<int>(number);
    return sorted_ ? reader_.resultUid(n) : reader_.messageUid(n);
}

int WebMailDriver::markDeleted(unsigned number, std::uint32_t server) {
    const bool undelete = settings_.undelete != 0;
    if (imap_ != nullptr && !undelete && !trash_.empty()) {
        // Where the server keeps a Trash folder, a deletion moves there; the
        // message is looked up by UID, as earlier moves renumber the folder.
        const int now = checkedNumber(std::to_string(server));
        if (now < 1) return status::kNegative;
        return reader_.moveMessage(now, trash_).status();
    }
    if (imap_ != nullptr)
        return (undelete ? imap_->undeleteByUid(server) : imap_->deleteByUid(server)).status();
    const int n = static_cast<int>(number);
    return (undelete ? reader_.undeleteMessage(n) : reader_.deleteMessage(n)).status();
}

bool WebMailDriver::byRange() const {
    // A sorted or searched page lists UIDs out of the folder's order, and the
    // "-masq:" filter skips messages it cannot fetch: both go one by one.
    return imap_ != nullptr && settings_.browse && !settings_.remove && !sorted_ &&
           settings_.masq.empty();
}

bool WebMailDriver::bySet() const {
    return imap_ != nullptr && settings_.browse && !settings_.remove && sorted_ &&
           settings_.masq.empty();
}

int WebMailDriver::showSet(const std::vector<unsigned>& numbers) {
    // The server answers in its own order: each row waits for its place.
    constexpr std::size_t kPerFetch = 500;
    for (std::size_t start = 0; start < numbers.size(); start += kPerFetch) {
        const std::size_t end = std::min(numbers.size(), start + kPerFetch);
        std::vector<std::uint32_t> uids;
        for (std::size_t i = start; i < end; ++i) uids.push_back(serverNumber(numbers[i]));
        std::vector<std::optional<std::string>> rows(uids.size());
        bool stopped = false;
        const int result = imap_->fetchHeaderSet(uids, [&](const ImapReader::RangeMessage& message) {
            const auto at = std::find(uids.begin(), uids.end(), message.uid);
            // A UID not asked for, or one answered twice: nothing more is taken.
            if (at == uids.end() || rows[at - uids.begin()]) return false;
            const std::size_t index = static_cast<std::size_t>(at - uids.begin());
            ++settings_.processedCount;
            messageFailed_ = false;
            const long long size = message.size ? *message.size : imap_->messageSizeByUid(message.uid);
            std::ostringstream row;
            page_.setOutput(row);
            const int shown = showRow(numbers[start + index], message.uid, size);
            page_.setOutput(out_);
            if (shown < 0) {
                stopped = true;
                return false;
            }
            rows[index] = row.str();
            return true;
        });
        if (stopped) return -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i]) {
                fail("Could not retrieve message (" + std::to_string(numbers[start + i]) + "/" +
                     std::to_string(uids[i]) + "), error= " +
                     std::to_string(result < 0 ? result : status::kNegative));
                return -1;
            }
            out_ << *rows[i];
        }
    }
    return 1;
}

int WebMailDriver::showRange(unsigned first, unsigned last, bool reversed) {
    // The UIDs of the page's messages as they stand now: they ascend with the
    // numbers, so the messages with UIDs from the first to the last are these.
    std::vector<std::uint32_t> uids;
    uids.reserve(last - first + 1);
    for (unsigned number = first; number <= last; ++number) {
        const std::uint32_t uid = serverNumber(number);
        if (uid == 0 || (!uids.empty() && uid <= uids.back())) {
            // A table without UIDs, or out of order: one fetch per message.
            for (unsigned n = first; n <= last; ++n) {
                if (showMessage(reversed ? last - (n - first) : n) < 0) return -1;
            }
            return 1;
        }
        uids.push_back(uid);
    }
    std::size_t next = 0;  // the message the page waits for
    bool stopped = false;
    std::vector<std::string> rows;
    const int result = imap_->fetchHeaderRange(
        uids.front(), uids.back(), [&](const ImapReader::RangeMessage& message) {
            // An answer after the page's last message (a UID in a gap of the
            // range that the folder did not have) is read past.
            if (next == uids.size()) return false;
            if (message.uid != uids[next]) {
                // The one waited for is missing (gone since the folder was
                // selected), or the server answers out of order: no message
                // may show under another's number.
                if (message.uid < uids[next]) {
                    err_ << "Message nbr missmatch: got = " << message.uid
                         << ", expected = " << uids[next] << std::endl;
                }
                return false;
            }
            const auto number = static_cast<unsigned>(first + next);
            ++settings_.processedCount;
            messageFailed_ = false;
            const long long size =
                message.size ? *message.size : reader_.messageSize(static_cast<int>(number));
            // Newest first: the rows wait for the answer's end.
            std::ostringstream row;
            if (reversed) page_.setOutput(row);
            const int shown = showRow(number, message.uid, size);
            page_.setOutput(out_);
            if (reversed) rows.push_back(row.str());
            if (shown < 0) {
                stopped = true;
                return false;
            }
            ++next;
            return true;
        });
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) out_ << *row;
    if (stopped) return -1;
    if (next < uids.size()) {
        ++settings_.processedCount;
        fail("Could not retrieve message (" + std::to_string(first + next) + "/" +
             std::to_string(uids[next]) +
             "), error= " + std::to_string(result < 0 ? result : status::kNegative));
        return -1;
    }
    return 1;
}

int WebMailDriver::showMessage(unsigned number) {
    Settings& s = settings_;
    ++s.processedCount;
    messageFailed_ = false;
    const std::uint32_t server = serverNumber(number);
    const bool headerOnly = s.browse != 0;

    if (number != 0 && !s.masq.empty()) {
        reader_.parseMode = MailboxReader::kParseHeaderOnly;
        const int header =
            (imap_ != nullptr && sorted_ ? imap_->fetchByUid(server)
                                         : reader_.fetchHeader(static_cast<int>(number)))
                .status();
        if (header < 0) return 0;
        if (!carriesDisplayName(reader_.toText(), s.masq)) return 0;
    }
    if (number != 0) {
        reader_.parseMode =
            headerOnly ? MailboxReader::kParseHeaderOnly : MailboxReader::kParseNormal;
        const int fetched = (imap_ != nullptr ? imap_->fetchByUid(server)
                                              : reader_.fetchMessage(static_cast<int>(number)))
                                .status();
        if (fetched < 1) {
            fail("Could not retrieve message (" + std::to_string(number) + "/" +
                 std::to_string(server) + "), error= " + std::to_string(fetched));
            return -1;
        }
    }
    long long size = 0;
    if (number != 0) {
        size = imap_ != nullptr && sorted_ ? imap_->messageSizeByUid(server)
                                           : reader_.messageSize(static_cast<int>(number));
    }
    return showRow(number, server, size);
}

int WebMailDriver::showRow(unsigned number, std::uint32_t server, long long size) {
    Settings& s = settings_;
    if (s.browse && s.html && !s.remove && number != 0) {
        MessageView::fillMessageSettings(s, reader_, number);
        SharedString replyAddress;
        headersForDisplay(s, replyAddress);
        const SharedString flags = reader_.flagsText();
        ListRow row;
        row.number = static_cast<int>(number);
        row.uid = imap_ != nullptr ? server : 0;
        if (pop3_ != nullptr) row.uniqueId = pop3_->uniqueId(static_cast<int>(number));
        row.deleted = findNoCase(flags.text(), "\\Deleted") >= 0;
        row.seen = imap_ == nullptr || findNoCase(flags.text(), "\\Seen") >= 0;
        // The parser keeps no type of a container: the header line tells.
        row.attachment =
            Text::startsWithNoCase(reader_.headers.find("content-type").view(), "multipart/mixed");
        row.date = reader_.dateText();
        row.size = size;
        page_.listRow(row);
        return 1;
    }
    page_.rowStart(s.processedCount);
    SharedString replyAddress;
    SharedString date;
    bool deleted = false;
    MessageView::fillMessageSettings(s, reader_, number);
    if (number == 0) {
        s.quotedBody = SharedString();
    } else {
        replyAddress = reader_.replyToText();
        headersForDisplay(s, replyAddress);
        date = reader_.dateText();
        const SharedString flags = reader_.flagsText();
        deleted = findNoCase(flags.text(), "\\Deleted") >= 0;
    }
    if (!s.reply && !s.forward && !s.raw && !s.quiet) {
        page_.headerBlock(deleted, replyAddress, date, size);
    }
    page_.rowBodyStart();
    if (number != 0 && s.messageFile.empty() && !s.browse) {
        const SharedString& cgiDirectory = WebMailSession::current().cgiDirectory;
        ::mkdir(cgiDirectory.text(), 0700);
        showBody(cgiDirectory);
    }
    const std::string_view uniqueId =
        pop3_ != nullptr ? pop3_->uniqueId(static_cast<int>(number)) : std::string_view();
    page_.buttons(static_cast<int>(number), server, uniqueId, deleted, replyAddress, folders_);

    if (s.remove && !s.browse) {
        const bool undelete = s.undelete != 0;
        if (messageFailed_ && !undelete) {
            err_ << "WARNING: message #" << number << " was not deleted: it could not be handled"
                 << std::endl;
            return 1;
        }
        if (!s.quiet) {
            page_.deletionLine(
                s.labels.text(undelete ? "STRING_UnDeletemessage" : "STRING_Deletemessage"), "",
                number);
        }
        const int result = markDeleted(number, server);
        if (result < 1) {
            fail("Could not delete message, error= " + std::to_string(result));
            return -1;
        }
    }
    return 1;
}

void WebMailDriver::showBody(const SharedString& cgiDirectory) {
    Settings& s = settings_;
    const bool quoting = s.reply || s.forward;
    // The view page writes the body and the text parts from their buffers
    // piece by piece, in UTF-8; the reply and forward forms quote one text.
    ReplyText quoted;
    const auto showText = [&](const ContentBuffer& text, const SharedString& type,
                              std::string_view charset, bool partFollows) {
        if (quoting) {
            quoted.offer(text, type.view());
            return;
        }
        const bool html = isHtmlType(type);
        const DisplayedText shown = textForDisplay(text, charset, !html);
        if (!shown.note.empty()) page_.notice(shown.note);
        page_.bodyContent(shown.text, html, partFollows);
    };
    showText(reader_.messageText(), reader_.mainType(), reader_.charset.view(), false);
    SharedString directory;
    while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
        SharedString name = reader_.partName;
        if (name.empty()) {
            showText(*data, reader_.contentType, charsetOf(reader_.contentType.view()), true);
            continue;
        }
        // A reply carries no attachments; a forward keeps them from this folder.
        if (!s.attachments || (quoting && !s.forward)) continue;
        if (directory.empty()) directory = webAttachmentDirectory(cgiDirectory, s.user);
        const bool text = isTextPart(reader_.contentType, s.textMode);
        // The name is the mail's: its control characters (a terminal's
        // escape sequences) never reach the log as they are.
        std::ostringstream saveErrors;
        // The server keeps the message: the copy is synced to disk only when
        // this request deletes it there.
        const bool saved =
            saveAttachment(directory, name, *data, text, s.unique, saveErrors, s.remove != 0)
                .succeeded();
        if (!saved) messageFailed_ = true;
        std::istringstream lines(saveErrors.str());
        for (std::string line; std::getline(lines, line);) err_ << printableLine(line) << std::endl;
        if (!s.forward) {
            page_.attachmentLine(name, data->size(), reader_.contentType);
        } else if (saved) {
            page_.forwardedFile(name, data->size());
        } else {
            page_.notice("The attachment '" + printableLine(name.view()) +
                         "' could not be kept for the forward");
        }
    }
    if (quoting) s.quotedBody = quoted.text();
}

}  // namespace vandra
