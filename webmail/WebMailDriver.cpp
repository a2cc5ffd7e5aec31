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

#include "base/Status.h"
#include "receive/AttachmentFiles.h"
#include "receive/MailboxConnect.h"
#include "receive/MessageView.h"
#include "receive/ReceiveDriver.h"
#include "send/MailAddress.h"
#include "send/Report.h"
#include "webmail/BasicAuth.h"
#include "webmail/WebAttachmentDirectory.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool isHtmlType(const SharedString& type) {
    std::string_view main = type.view().substr(0, type.view().find(';'));
    while (!main.empty() && main.back() == ' ') main.remove_suffix(1);
    return main.size() == 9 && strncasecmp(main.data(), "text/html", 9) == 0;
}

std::string lastReply(const MailboxReader& reader) {
    return printableLine(std::string_view(reader.replyLine.data()));
}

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
    ~BlockOutput() override { drain(); }

    // Writes what the block holds: 0, or -1 when standard output fails.
    int drain() {
        const char* at = pbase();
        int result = 0;
        while (at < pptr()) {
            const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = -1;
                break;
            }
            at += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return result;
    }

protected:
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

int runWebMail(Settings& settings, Clients& clients) {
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

WebMailDriver::WebMailDriver(Settings& settings, Clients& clients, std::ostream& out,
                             std::ostream& err)
    : settings_(settings),
      reader_(*clients.currentReader),
      imap_(settings.imapMode && clients.currentReader == &clients.imapReader ? &clients.imapReader
                                                                              : nullptr),
      pop3_(!settings.imapMode && clients.currentReader == &clients.pop3Reader ? &clients.pop3Reader
                                                                               : nullptr),
      out_(out),
      err_(err),
      page_(settings, out) {}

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
    if (opened_) reader_.closeSession();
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
           !s.createFolder.empty() || !s.deleteFolder.empty();
}

void WebMailDriver::dropChanges() {
    Settings& s = settings_;
    s.remove = s.undelete = s.purge = 0;
    s.moveTo = s.copyTo = s.createFolder = s.deleteFolder = SharedString();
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
    if (imap_ != nullptr && !folderOperations()) return 1;
    if (pop3_ != nullptr && !findPostedUniqueId()) return 1;
    if (acting_) return finishChanges();
    if (!headerEnded_) startPage();

    int count = reader_.messageCount();
    if (imap_ != nullptr) {
        if (!settings_.sort.empty()) {
            sorted_ = true;
            if (!imapStep(reader_.sortMessages(settings_.sort, settings_.search),
                          "Could not sort messages"))
                return 1;
        } else if (!settings_.search.empty()) {
            sorted_ = true;
            if (!imapStep(imap_->searchMessages(settings_.search), "Could not search messages"))
                return 1;
        }
        count = reader_.messageCount();
    }

    if ((!settings_.html || settings_.browse) && settings_.listPattern.empty() && !settings_.raw &&
        !settings_.remove && settings_.masq.empty()) {
        page_.folderBarStart(folders_);
        page_.summary(count, reader_.totalSize);
        page_.folderBarEnd();
    }

    reader_.decodeWords = settings_.dh;
    reader_.raw = settings_.raw;
    reader_.purge = settings_.purge;
    reader_.extract = settings_.extract;
    reader_.preferHtml = 1;
    page_.listStart();

    const auto start = static_cast<unsigned>(settings_.firstMessage);
    const auto last = static_cast<unsigned>(settings_.lastMessage);
    const auto total = static_cast<unsigned>(std::max(count, 0));
    bool failed = false;
    for (unsigned number = start; number <= total; ++number) {
        if (number > last) break;
        if (number > 0 && byRange()) {
            // The rest of the page in one header fetch.
            if (showRange(number, std::min(total, last)) < 0) return 1;
            break;
        }
        const int shown = showMessage(number);
        if (shown < 0) return 1;
        failed = failed || messageFailed_;
    }
    page_.listEnd();

    quitReader();
    page_.footer();
    pageStarted_ = false;
    return failed ? 1 : 0;
}

int WebMailDriver::finishChanges() {
    if (settings_.remove) {
        const auto total = static_cast<unsigned>(std::max(reader_.messageCount(), 0));
        const auto first = static_cast<unsigned>(std::max(settings_.firstMessage, 0));
        const unsigned end = std::min(total, static_cast<unsigned>(settings_.lastMessage));
        for (unsigned number = std::max(first, 1u); number <= end; ++number) {
            const int result = markDeleted(number, serverNumber(number));
            if (result < 1)
                return fail("Could not delete message, error= " + std::to_string(result));
        }
    }
    // The purge and POP3's deletions take effect as the session ends.
    reader_.purge = settings_.purge;
    const int closed = reader_.closeSession();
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
    const int result = connectToMailbox(reader_, settings_, host_, port_);
    if (result <= 0) {
        reader_.close();
        fail("Could not connect to: " + host_.str() + ":" + port_.str() +
             ", error= " + std::to_string(result));
        return false;
    }
    opened_ = true;
    if (settings_.preauth || !settings_.certificate.empty()) return true;
    if (reader_.login(settings_.user, settings_.password) >= 1) return true;
    credentialsRefused_ = true;
    fail("Could not log in as '" + printableLine(settings_.user.view()) + "' to: " + host_.str() +
         ":" + port_.str() + "\n" + lastReply(reader_));
    return false;
}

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
        result = std::ferror(file.get()) ? 1 : 0;
    }
    quitReader();
    return result;
}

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
        !imapStep(reader_.createFolder(s.createFolder),
                  "Could not create folder '" + printableLine(s.createFolder.view()) + "'"))
        return false;
    if (!s.deleteFolder.empty() &&
        !imapStep(reader_.deleteFolder(s.deleteFolder),
                  "Could not delete folder '" + printableLine(s.deleteFolder.view()) + "'"))
        return false;
    if (!imapStep(reader_.listFolders(s.listPattern), "Could not list folders")) return false;
    SharedString name;
    while (reader_.nextFolderName(name) == 1) folders_.push_back(name);
    if (!imapStep(reader_.selectFolder(s.mailbox),
                  "Could not select folder '" + printableLine(s.mailbox.view()) + "'"))
        return false;
    findPostedUid();
    const std::string number = std::to_string(s.firstMessage);
    if (!s.moveTo.empty()) {
        if (!imapStep(reader_.moveMessage(s.firstMessage, s.moveTo),
                      "Could not move message #" + number + " to '" +
                          printableLine(s.moveTo.view()) + "'"))
            return false;
        // The move took the message out of the folder (or flagged it where
        // the server can do neither MOVE nor UID EXPUNGE): the form's "-rm"
        // has nothing left to do, and acting on its number now would mark
        // the message after it.
        settings_.remove = 0;
    }
    if (!s.copyTo.empty() && !imapStep(reader_.copyMessage(s.firstMessage, s.copyTo, 0),
                                       "Could not copy message #" + number + " to '" +
                                           printableLine(s.copyTo.view()) + "'"))
        return false;
    return true;
}

std::uint32_t WebMailDriver::serverNumber(unsigned number) const {
    if (imap_ == nullptr) return number;
    const int n = static_cast<int>(number);
    return sorted_ ? reader_.resultUid(n) : reader_.messageUid(n);
}

int WebMailDriver::markDeleted(unsigned number, std::uint32_t server) {
    const bool undelete = settings_.undelete != 0;
    if (imap_ != nullptr)
        return undelete ? imap_->undeleteByUid(server) : imap_->deleteByUid(server);
    const int n = static_cast<int>(number);
    return undelete ? reader_.undeleteMessage(n) : reader_.deleteMessage(n);
}

bool WebMailDriver::byRange() const {
    // A sorted or searched page lists UIDs out of the folder's order, and the
    // "-masq:" filter skips messages it cannot fetch: both go one by one.
    return imap_ != nullptr && settings_.browse && !settings_.remove && !sorted_ &&
           settings_.masq.empty();
}

int WebMailDriver::showRange(unsigned first, unsigned last) {
    // The UIDs of the page's messages as they stand now: they ascend with the
    // numbers, so the messages with UIDs from the first to the last are these.
    std::vector<std::uint32_t> uids;
    uids.reserve(last - first + 1);
    for (unsigned number = first; number <= last; ++number) {
        const std::uint32_t uid = serverNumber(number);
        if (uid == 0 || (!uids.empty() && uid <= uids.back())) {
            // A table without UIDs, or out of order: one fetch per message.
            for (unsigned n = first; n <= last; ++n) {
                if (showMessage(n) < 0) return -1;
            }
            return 1;
        }
        uids.push_back(uid);
    }
    std::size_t next = 0;  // the message the page waits for
    bool stopped = false;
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
            if (showRow(number, message.uid, size) < 0) {
                stopped = true;
                return false;
            }
            ++next;
            return true;
        });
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
        const int header = imap_ != nullptr && sorted_
                               ? imap_->fetchByUid(server)
                               : reader_.fetchHeader(static_cast<int>(number));
        if (header < 0) return 0;
        if (!carriesDisplayName(reader_.toText(), s.masq)) return 0;
    }
    if (number != 0) {
        reader_.parseMode =
            headerOnly ? MailboxReader::kParseHeaderOnly : MailboxReader::kParseNormal;
        const int fetched = imap_ != nullptr ? imap_->fetchByUid(server)
                                             : reader_.fetchMessage(static_cast<int>(number));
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
    page_.rowStart(s.processedCount);
    SharedString replyAddress;
    SharedString date;
    bool deleted = false;
    MessageView::fillMessageSettings(s, reader_, number);
    if (number == 0) {
        s.quotedBody = SharedString();
    } else {
        replyAddress = reader_.replyToText();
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
    // piece by piece; only the reply and forward forms quote them whole.
    if (quoting) {
        s.quotedBody = SharedString(std::string_view(reader_.messageText().str()));
    } else {
        page_.bodyContent(reader_.messageText(), isHtmlType(reader_.mainType()), false);
    }
    SharedString directory;
    while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
        SharedString name = reader_.partName;
        if (name.empty()) {
            if (quoting) {
                s.quotedBody += SharedString(std::string_view(data->str()));
                break;
            }
            page_.bodyContent(*data, isHtmlType(reader_.contentType), true);
            continue;
        }
        if (!s.attachments) continue;
        if (directory.empty()) directory = webAttachmentDirectory(cgiDirectory, s.user);
        const bool text = isTextPart(reader_.contentType, s.textMode);
        // The name is the mail's: its control characters (a terminal's
        // escape sequences) never reach the log as they are.
        std::ostringstream saveErrors;
        if (!saveAttachment(directory, name, *data, text, s.unique, saveErrors)) {
            messageFailed_ = true;
        }
        std::istringstream lines(saveErrors.str());
        for (std::string line; std::getline(lines, line);) err_ << printableLine(line) << std::endl;
        page_.attachmentLine(name, data->size(), reader_.contentType);
    }
}

}  // namespace vandra
