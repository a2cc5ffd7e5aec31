#include "receive/ListServer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/ScopedValue.h"
#include "base/Text.h"
#include "compose/ScopedBodySource.h"
#include "net/ErrorWords.h"
#include "read/ContentBuffer.h"
#include "read/JoinedContent.h"
#include "read/ParserLimits.h"
#include "receive/AttachmentFiles.h"
#include "receive/FileServer.h"
#include "send/AddressListFile.h"
#include "send/MailAddress.h"
#include "send/Report.h"
#include "send/UrlEscape.h"

namespace vandra {

namespace {

namespace fs = std::filesystem;

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string bareAddress(const SharedString& address) {
    return SubscriberList::entryAddress(address.view());
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The addresses of an address header, each without its surrounding blanks.
std::vector<std::string> addressesOf(const SharedString& text) {
    std::vector<std::string> addresses;
    for (const std::string& entry : listEntries(text.view())) {
        const std::string_view address = trimmed(entry);
        if (!address.empty()) addresses.emplace_back(address);
    }
    return addresses;
}

// The first word of a header value ("auto-replied; owner-email=..." gives
// "auto-replied").
std::string_view firstWord(std::string_view value) {
    value = trimmed(value);
    return value.substr(0, std::min(value.find_first_of(" \t;("), value.size()));
}

// A message that a machine sent (RFC 3834): answering it could start a loop
// of answers between two robots.
bool isAutomatic(const HeaderDictionary& headers) {
    const SharedString submitted = headers.find("auto-submitted");
    if (headers.contains("auto-submitted") &&
        strcasecmp(std::string(firstWord(submitted.view())).c_str(), "no") != 0)
        return true;
    const std::string precedence(firstWord(headers.find("precedence").view()));
    for (const char* bulk : {"bulk", "list", "junk"})
        if (strcasecmp(precedence.c_str(), bulk) == 0) return true;
    // S: Return-Path: <> (the null sender of bounces and other reports)
    return headers.contains("return-path") && trimmed(headers.find("return-path").view()) == "<>";
}

// The line a sender writes when the user gives no header text of their own.
constexpr char kMailerLine[] = "X-Mailer: VANDRA (May 31 2000 09:43:07)\r\n";

// What the list adds to its copies: who it is (RFC 2919), the mark by which
// it knows its own copy when one comes back, and the word that keeps
// automatic responders from answering.
std::string listHeaders(const std::string& bareList) {
    std::string id = bareList;
    std::replace(id.begin(), id.end(), '@', '.');
    return "List-Id: <" + id + ">\r\nX-Loop: " + bareList + "\r\nPrecedence: list\r\n";
}

// Mail text as it may reach a console or log: line breaks kept, CR dropped,
// other control characters as "?".
std::string printableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') continue;
        shown += (byte < 32 && c != '\n' && c != '\t') || byte == 127 ? '?' : c;
    }
    return shown;
}

// Where word first stands in text, ignoring case.
std::optional<std::uint64_t> findInText(const JoinedContent& text, std::string_view word) {
    // The window holds the kept end of the earlier text plus the new piece, and windowStart is its
    // offset in the whole. For "Action:" up to 6 bytes are kept: after the pieces "xyzAct" and
    // "ion: failed", the hit at 3 in "xyzAction: failed" with windowStart 0 gives offset 3.
    std::string window;
    std::uint64_t windowStart = 0;
    std::optional<std::uint64_t> found;
    text.forEachPiece([&](std::string_view piece) {
        window.append(piece);
        const std::size_t hit = Text::findNoCase(window, word);
        if (hit != std::string_view::npos) {
            found = windowStart + hit;
            return false;
        }
        // A word cut by the end of the piece is found with the next one.
        const std::size_t keep = std::min(window.size(), word.size() - 1);
        windowStart += window.size() - keep;
        window.erase(0, window.size() - keep);
        return true;
    });
    return found;
}

// The text from offset on, as much as a header value after a keyword can
// need (kValueLookahead bytes).
constexpr std::size_t kValueLookahead = 64 * 1024;
// read may give fewer bytes than asked, so it is repeated until the buffer is full, the text ends
// or a read fails; the result is cut to what came.
std::string textAt(const JoinedContent& text, std::uint64_t offset) {
    std::string out(kValueLookahead, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const long long count = text.read(offset + got, out.data() + got, out.size() - got);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    out.resize(got);
    return out;
}

// A text that memory holds anyway goes to the sender as a string, as every
// answer's does; a larger one is read from its buffers as it is sent (the
// same bytes go out either way). False when the text is larger, or when it
// cannot be read (the send from the buffers then fails and says why).
bool textInMemory(const JoinedContent& text, std::string& out) {
    if (text.size() > ParserLimits::kMemoryPerPart) return false;
    out.clear();
    return text.forEachPiece([&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
}

// A private directory for the attachments of one list message, removed with
// the object.
class PartDirectory {
public:
    // mkdtemp fills in the name and creates the directory with mode 0700; when it fails path_
    // stays empty, which distribute checks before saving a part.
    PartDirectory() {
        std::string pattern = ContentBuffer::temporaryDirectory() + "/vandra-list.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~PartDirectory() {
        if (path_.empty()) return;
        std::error_code error;
        fs::remove_all(path_, error);
    }
    PartDirectory(const PartDirectory&) = delete;
    PartDirectory& operator=(const PartDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// The vandra:: is needed: without it the name would find this method, not the function of the
// namespace.
SharedString ListServer::decodeUrlText(const SharedString& text) {
    return vandra::decodeUrlText(text.view());
}

ListServer::ListServer(const Settings& settings, ListRecipients& list, Clients& clients,
                       MailboxReader& reader, std::ostream& out, std::ostream& err)
    : settings_(settings),
      list_(list),
      reader_(reader),
      sender_(*clients.currentSender),
      out_(out),
      err_(err),
      subscribers_(list.entries) {}

bool ListServer::beginRun(const Settings& settings, ListRecipients& list, ListFileLock& lock,
                          std::ostream& err) {
    if (!lock.acquire(settings.toListFile, kListLockWaitSeconds, err)) return false;
    // What an earlier run wrote while this one waited for the lock counts.
    // The "#" lines are read too: they are the marked entries (and the
    // file's comments), which must survive the rewrite; nobody receives them.
    list.entries = readListFile(settings.toListFile, true);
    return true;
}

bool ListServer::finishRun(const Settings& settings, ListRecipients& list, std::ostream& err) {
    if (!list.changed || settings.toListFile.empty()) return true;
    list.changed = false;
    return writeListFile(list.entries, settings.toListFile, err) != 0;
}

bool ListServer::saveList() {
    // The change must be on disk before the request is confirmed or deleted.
    list_.changed = true;
    return finishRun(settings_, list_, err_);
}

ListServer::Outcome ListServer::Outcome::handled() {
    return {Result::committed(Result::Commit::nothingToDo)};
}

ListServer::Outcome ListServer::noConnection() {
    return {Result::failure(Result::Kind::notConnected, "connecting to the mail host"), true};
}

ListServer::Outcome ListServer::listNotWritten() {
    return {Result::failure(Result::Kind::local, "writing the list file"), true};
}

ListServer::Outcome ListServer::sentOrRefused(bool sent, const char* step) {
    // S: 250 2.0.0 Ok: queued      (the answer, or every copy, accepted)
    if (sent) return {Result::committed(Result::Commit::serverAccepted)};
    return {Result::failure(Result::Kind::refused, step)};
}

ListServer::Outcome ListServer::ignoreAutomatic(const std::string& request) {
    log(request + " (ignored, automatic message): ", senderText_.str());
    return Outcome::handled();
}

void ListServer::log(const std::string& label, const std::string& value) {
    out_ << printableText(settings_.user.view()) << label << printableText(value) << std::endl;
}

// Moves the reader on through the parts of the message and joins those without a file name, each
// after a line break, so that a delivery report sent as a part of its own is searched too.
JoinedContent ListServer::wholeText() {
    JoinedContent text;
    text.appendBorrowed(reader_.messageText());
    while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
        if (!reader_.partName.empty()) continue;
        text.append(std::string("\r\n"));
        text.append(std::move(*data));
    }
    return text;
}

void ListServer::log(const std::string& label, const JoinedContent& text) {
    out_ << printableText(settings_.user.view()) << label;
    text.forEachPiece([this](std::string_view piece) {
        out_ << printableText(piece);
        return true;
    });
    out_ << std::endl;
}

bool ListServer::openSender() {
    const Result opened = sender_.open(host_, port_);
    if (opened.succeeded()) return true;
    err_ << "Could not connect to server: " << host_ << ":" << port_
         << ", error= " << ErrorWords::withWords(opened.status()) << std::endl;
    return false;
}

ListServer::Outcome ListServer::answer(const SharedString& from, const SharedString& replyTo,
                                       const SharedString& to, const SharedString& subject,
                                       const SharedString& body, const SharedString& envelope,
                                       const JoinedContent* text) {
    if (!openSender()) {
        sender_.clearAttachments(false);
        return noConnection();
    }
    std::string small;
    const bool whole = text == nullptr || textInMemory(*text, small);
    const ScopedBodySource following(sender_, whole ? nullptr : text, whole ? 0 : text->size());
    const bool sent =
        sendWithReport(settings_, sender_, from, replyTo, to, SharedString(), SharedString(),
                       subject, text != nullptr && whole ? SharedString(small) : body, 1, envelope,
                       SharedString())
            .succeeded();
    // Attached files belong to the file server or to a temporary directory
    // that goes by itself: none is deleted here.
    sender_.clearAttachments(false);
    sender_.closeSession();
    return sentOrRefused(sent != 0, "sending the answer");
}

ListServer::Outcome ListServer::answerListMessage() {
    listAddress_ = settings_.listServer.empty() ? settings_.user + "@" + settings_.smtpHost
                                                : settings_.listServer;
    bareList_ = bareAddress(listAddress_);
    host_ = settings_.newsMode ? settings_.nntpHost : settings_.smtpHost;
    port_ = settings_.newsMode ? settings_.nntpPort : settings_.smtpPort;

    senderText_ = reader_.fromText();
    // One address is answered, never every address the message names: the
    // Reply-To when it is a single one, else the first of From.
    const std::vector<std::string> replyTo = addressesOf(reader_.replyTo);
    std::vector<std::string> from = addressesOf(reader_.from);
    if (from.empty()) from = replyTo;
    const SharedString firstFrom = from.empty() ? senderText_ : SharedString(from.front());
    answerTo_ = replyTo.size() == 1 ? SharedString(replyTo.front()) : firstFrom;
    bare_ = bareAddress(firstFrom);
    automatic_ = isAutomatic(reader_.headers);
    subject_ =
        reader_.subject.empty() ? SharedString("[no subject]") : decodeUrlText(reader_.subject);

    const std::string_view subject = subject_.view();
    const SharedString loop = reader_.headers.find("x-loop");
    if (!loop.empty() && strcasecmp(bareAddress(loop).c_str(), bareList_.c_str()) == 0) {
        // The list's own copy came back: sent again, it would circle forever.
        log("/loop (ignored): ", senderText_.str() + " (" + subject_.str() + ")");
        return Outcome::handled();
    }
    if (Text::startsWithNoCase(subject, "help")) return Outcome::handled();
    if (!settings_.manual) {
        if (Text::startsWithNoCase(subject, "subscribe"))
            return automatic_ ? ignoreAutomatic("/subscribe") : subscribe();
        if (Text::startsWithNoCase(subject, "unsubscribe"))
            return automatic_ ? ignoreAutomatic("/unsubscribe") : unsubscribe();
        if (Text::startsWithNoCase(subject, "Returned mail") ||
            Text::startsWithNoCase(subject, "Undeliverable") ||
            Text::startsWithNoCase(senderText_.view(), "Mail delivery") ||
            Text::findNoCase(senderText_.view(), "MAILER-DAEMON") != std::string_view::npos) {
            return bounce();
        }
    }
    return ordinary();
}

ListServer::Outcome ListServer::subscribe() {
    if (strcasecmp(bareList_.c_str(), bare_.c_str()) == 0) {
        log("/circular: ", senderText_.str());
        return Outcome::handled();
    }
    bool changed = false;
    if (subscribers_.containsMarked(bare_)) {
        changed = subscribers_.replace(bare_, true, bare_);
    } else if (!subscribers_.contains(bare_)) {
        subscribers_.append(bare_);
        changed = true;
    }
    return confirm("subscribe", changed,
                   "To be removed from this list reply to this message with a subject of just "
                   "'unsubscribe'",
                   "You are already subscribed!");
}

ListServer::Outcome ListServer::unsubscribe() {
    const bool changed = subscribers_.replace(bare_, false, "#" + bare_);
    return confirm("unsubscribe", changed,
                   "To be added back to this list reply to this message with a subject of just "
                   "'subscribe'",
                   "You were not subscribed!");
}

ListServer::Outcome ListServer::confirm(const std::string& request, bool changed,
                                        const char* changedText, const char* unchangedText) {
    if (changed && !saveList()) return listNotWritten();
    const Outcome outcome =
        answer(listAddress_, SharedString(), answerTo_, SharedString("RE: " + request),
               changed ? changedText : unchangedText);
    if (!outcome.fatal) {
        log("/" + request + (changed ? ": " : " (ignored): "), senderText_.str());
    }
    return outcome;
}

ListServer::Outcome ListServer::bounce() {
    const JoinedContent text = wholeText();
    const std::optional<std::uint64_t> action = findInText(text, "Action:");
    if (!action && automatic_) {
        // An owner whose own mail bounces would get the report back again.
        log("/undelivered (not sent on, automatic message): ", text);
        return Outcome::handled();
    }
    if (!action) {
        const Outcome outcome = answer(listAddress_, settings_.owner, settings_.owner, subject_,
                                       SharedString(), SharedString(), &text);
        if (!outcome.fatal) log("/undelivered: ", text);
        return outcome;
    }
    const std::optional<std::uint64_t> recipient = findInText(text, "Final-Recipient:");
    if (!Text::startsWithNoCase(skipBlanks(textAt(text, *action + 7)), "failed") || !recipient) {
        log("/undelivered (ignored): ", text);
        return Outcome::handled();
    }
    const std::string after = textAt(text, *recipient + 16);
    std::string_view rest = skipBlanks(after);
    if (Text::startsWithNoCase(rest, "RFC822;")) rest = skipBlanks(rest.substr(7));
    rest = rest.substr(0, std::min(rest.find_first_of("\r\n"), rest.size()));
    rest = rest.substr(0, kAddressPartLimit);
    const std::string address = bareAddress(SharedString(rest));
    if (!address.empty() && subscribers_.replace(address, false, "#" + address) && !saveList())
        return listNotWritten();
    log("/undelivered (unsubscribed): ", address);
    return Outcome::handled();
}

ListServer::Outcome ListServer::ordinary() {
    const std::string unknown = senderText_.str() + " ... '" + subject_.str() + "'";
    if (!settings_.openList && !subscribers_.contains(bare_)) {
        log("/unknown: ", unknown);
        return Outcome::handled();
    }
    const std::string_view subject = subject_.view();
    if (Text::startsWithNoCase(subject, "fetch index") ||
        Text::startsWithNoCase(subject, "index") || Text::startsWithNoCase(subject, "dir")) {
        return automatic_ ? ignoreAutomatic("/index") : sendIndex();
    }
    if (Text::startsWithNoCase(subject, "fetch ") || Text::startsWithNoCase(subject, "get "))
        return automatic_ ? ignoreAutomatic("/fetch") : sendFile();

    if (settings_.openList && !subscribers_.contains(bare_)) {
        log("/unknown: ", unknown);
        return Outcome::handled();
    }
    if (settings_.priv && strcasecmp(bareAddress(settings_.owner).c_str(), bare_.c_str()) != 0) {
        err_ << printableText(settings_.user.view())
             << "/unknown or invalid: " << printableText(senderText_.view()) << " ("
             << printableText(subject) << ")" << std::endl;
        return Outcome::handled();
    }
    return distribute();
}

ListServer::Outcome ListServer::sendIndex() {
    const std::string value = subject_.str() + " from " + senderText_.str();
    if (settings_.fileServer.empty()) {
        log("/index: ", value);
        return Outcome::handled();
    }
    const Outcome outcome = answer(listAddress_, SharedString(), answerTo_, "RE: " + subject_,
                                   SharedString(fileIndex(settings_.fileServer)));
    if (!outcome.fatal) log("/index: ", value);
    return outcome;
}

ListServer::Outcome ListServer::sendFile() {
    // The second word of the subject.
    std::istringstream words(subject_.str());
    std::string first;
    std::string name;
    words >> first >> name;
    if (name.size() > static_cast<std::size_t>(kAddressPartLimit)) name.resize(kAddressPartLimit);
    if (settings_.fileServer.empty()) {
        log("/fetch: ", subject_.str() + " from " + senderText_.str());
        return Outcome::handled();
    }
    SharedString path;
    const FetchCheck check = name.empty()
                                 ? FetchCheck::unknown
                                 : fetchPath(settings_.fileServer, SharedString(name), path);
    std::string body;
    if (check == FetchCheck::refused) {
        body = "SORRY, can't do that: " + name;
    } else if (check == FetchCheck::ok && sender_.addAttachment(path)) {
        body = "OK - '" + name + "'";
    } else {
        body = "UNKNOWN FILE - '" + name + "'";
    }
    const Outcome outcome =
        answer(listAddress_, SharedString(), answerTo_, "RE: " + subject_, SharedString(body));
    if (!outcome.fatal) {
        log("/fetch: ",
            (check == FetchCheck::refused ? subject_.str() : body) + " from " + senderText_.str());
    }
    return outcome;
}

ListServer::Outcome ListServer::distribute() {
    // The copies' text is read from the message's buffers as it is sent.
    JoinedContent body;
    body.appendBorrowed(reader_.messageText());
    PartDirectory directory;
    bool partsKept = true;
    while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
        SharedString name = reader_.partName;
        if (name.empty()) {
            body.append(std::string("\r\n"));
            body.append(std::move(*data));
            continue;
        }
        if (!settings_.attachments) {
            body.append("\r\nAttachment deleted: " + name.str() + "\r\n");
            continue;
        }
        if (directory.path().empty() ||
            saveAttachment(SharedString(directory.path()), name, *data,
                           isTextPart(reader_.contentType, settings_.textMode), true, err_)
                .failed()) {
            partsKept = false;
            continue;
        }
        sender_.addAttachment(SharedString(directory.path()) + "/" + name);
    }
    if (!partsKept) {
        // The copies would go out without a part: the message stays for a
        // later run.
        err_ << "Could not save the attachments of '" << printableText(subject_.view())
             << "' for the list" << std::endl;
        sender_.clearAttachments(false);
        return {Result::failure(Result::Kind::local, "saving the attachments for the list")};
    }
    const SharedString replyTo = settings_.priv ? settings_.owner : listAddress_;
    if (!openSender()) {
        sender_.clearAttachments(false);
        return noConnection();
    }
    // The subject as the message has it: the URL decoding is for reading
    // requests, not for the copies.
    const SharedString subject = reader_.subject.empty() ? subject_ : reader_.subject;
    std::string small;
    const bool whole = textInMemory(body, small);
    const ScopedBodySource text(sender_, whole ? nullptr : &body, body.size());
    // The list's lines follow the user's own ("-hdr:"), or stand after the
    // mailer's line that such text would replace.
    std::string headers =
        sender_.customHeader.empty() ? std::string(kMailerLine) : sender_.customHeader.str();
    if (!headers.empty() && headers.back() != '\n') headers += "\r\n";
    const ScopedValue<SharedString> listLines(sender_.customHeader,
                                              SharedString(headers + listHeaders(bareList_)));
    const bool sent = sendWithReport(settings_, sender_, senderText_, replyTo, "!" + listAddress_,
                                     SharedString(), subscribers_.recipients(), subject,
                                     whole ? SharedString(small) : SharedString(), 1,
                                     SharedString(bareList_), SharedString())
                          .succeeded();
    sender_.clearAttachments(false);
    sender_.closeSession();
    log("/distribution: ", senderText_.str() + " (" + subject_.str() + ")");
    return sentOrRefused(sent != 0, "sending the copies");
}

}  // namespace vandra
