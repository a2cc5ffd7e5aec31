#include "receive/ReceiveDriver.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "base/Status.h"
#include "base/Text.h"
#include "base/WildcardMatch.h"
#include "net/ErrorWords.h"
#include "receive/ListServer.h"
#include "receive/MailboxConnect.h"
#include "receive/MessageCommand.h"
#include "receive/MessageRelay.h"
#include "receive/PasswordPrompt.h"
#include "receive/ShownText.h"
#include "send/AliasTable.h"
#include "send/MailAddress.h"

namespace vandra {

namespace {

// The reader when it is the IMAP one (its own operations), else null.
ImapReader* imapReaderOf(const Settings& settings, Clients& clients) {
    // Both tests are needed: IMAP mode can be set while the current reader is a different one, and
    // IMAP calls must not go to a reader that is not in use.
    const bool imap = settings.imapMode && clients.currentReader == &clients.imapReader;
    return imap ? &clients.imapReader : nullptr;
}

}  // namespace

// Tries the word at each position in turn; strncasecmp stops at the end of the text, so a long
// word near the end is not read past it. "Re: Help" with "help" gives 4. An empty word matches at
// 0 when the text is not empty.
int findNoCase(const char* text, const char* word) {
    if (text == nullptr || *text == '\0' || word == nullptr) return -1;
    const std::size_t length = std::strlen(word);
    for (const char* at = text; *at != '\0'; ++at) {
        if (strncasecmp(at, word, length) == 0) return static_cast<int>(at - text);
    }
    return -1;
}

int runReceive(const Settings& settings, Clients& clients) {
    ReceiveDriver driver(settings, clients, std::cout, std::cerr, std::cin);
    driver.setTerminalOutput(::isatty(STDOUT_FILENO) == 1);
    return driver.run();
}

ReceiveDriver::ReceiveDriver(const Settings& settings, Clients& clients, std::ostream& out,
                             std::ostream& err, std::istream& in)
    : settings_(settings),
      clients_(clients),
      reader_(*clients.currentReader),
      messages_(reader_, imapReaderOf(settings, clients)),
      out_(out),
      err_(err),
      in_(in),
      outcome_(settings),
      view_(settings, clients, reader_, outcome_, out, err),
      password_(settings.password),
      list_{settings.finalTo} {
    if (ImapReader* imap = imapReaderOf(settings, clients)) {
        imapSteps_.emplace(settings_, *imap, messages_, out_, err_);
    }
}

int ReceiveDriver::run() {
    if (refuseUnavailable()) return 1;
    if (!takeCredentials()) return 1;
    if (!settings_.toListFile.empty() && !ListServer::beginRun(settings_, list_, listLock_, err_))
        return 1;
    if (!openReader()) return 1;
    if (!logIn()) return 1;
    if (imapSteps_) {
        clients_.imapReader.fetchFlags = skipsDeletedMessages();
        if (!imapSteps_->prepareFolder()) return 1;
    }

    int count = reader_.messageCount();
    if (settings_.xit) {
        quitReader();
        // An exit status holds 8 bits: 256 messages must not read as none.
        return std::min(count, kMaxExitCount);
    }
    if (imapSteps_) {
        if (!imapSteps_->narrow()) return 1;
        count = reader_.messageCount();
    }
    writeSummary(count);
    setUpReader();

    // Message numbers compare without sign: a negative start or last means
    // "beyond every message".
    const auto start = static_cast<unsigned>(settings_.firstMessage);
    const auto last = static_cast<unsigned>(settings_.lastMessage);
    const auto total = static_cast<unsigned>(std::max(count, 0));
    takeWalk(start, last, total);
    for (unsigned number = start; number <= total; ++number) {
        if (number > last || (settings_.remove && settings_.browse)) break;
        const Next next = processMessage(number);
        if (next == Next::fail) {
            quitReader();
            // Changes made so far are kept: their requests may be deleted.
            ListServer::finishRun(settings_, list_, err_);
            return 1;
        }
        if (next == Next::endLoop) break;
    }
    view_.closeHarvest();

    if (settings_.remove && settings_.browse) deleteAfterBrowsing(count);
    // Deletions take effect only when the server confirms the end of the session.
    const bool ended = reader_.closeSession().succeeded();
    if (!ended) err_ << "Could not end the session: " << ShownText::lastReply(reader_) << std::endl;
    // The list's changes are written back either way: their requests may be gone.
    const bool listWritten = ListServer::finishRun(settings_, list_, err_);
    if (!ended || !listWritten) return 1;
    // Every message it reached had gone: the run did nothing it was asked to.
    if (gone_ > 0 && gone_ == reached_) return 1;
    return outcome_.anyFailed() ? 1 : 0;
}

bool ReceiveDriver::refuseUnavailable() {
    const char* missing = nullptr;
    if (settings_.cgi || settings_.auth) {
        missing = "the web mail is not available";
    }
    if (missing == nullptr) return false;
    err_ << "Could not read mail: " << missing << std::endl;
    return true;
}

bool ReceiveDriver::takeCredentials() {
    if (settings_.user.empty() && settings_.certificate.empty()) {
        err_ << "Missing userid" << std::endl;
        return false;
    }
    if (password_.empty() && settings_.certificate.empty() && !settings_.cgi &&
        settings_.logFile.empty()) {
        password_ = promptPassword(in_, out_);
    }
    if (password_.empty() && settings_.certificate.empty()) {
        err_ << "Missing password (give it with \"-pass:\", in ~/.netrc, or type it at a terminal)"
             << std::endl;
        return false;
    }
    return true;
}

bool ReceiveDriver::openReader() {
    const Result result = connectToMailbox(reader_, settings_, host_, port_);
    if (result.succeeded()) return true;
    err_ << "Could not connect to: " << host_ << ":" << port_
         << ", error= " << ErrorWords::withWords(result.status()) << std::endl;
    // Why, when the reader knows: the server's refusal, or what failed in TLS.
    if (reader_.replyLine[0] != '\0') err_ << ShownText::lastReply(reader_) << std::endl;
    // A greeting that was refused still leaves a connection to end.
    reader_.close();
    return false;
}

bool ReceiveDriver::logIn() {
    if (settings_.preauth || !settings_.certificate.empty()) return true;
    if (reader_.login(settings_.user, password_).succeeded()) return true;
    err_ << "Could not log in as '" << ShownText::printable(settings_.user) << "' to: " << host_
         << ":" << port_ << std::endl;
    err_ << ShownText::lastReply(reader_) << std::endl;
    quitReader();
    return false;
}

void ReceiveDriver::writeSummary(int count) {
    // Browsing overrides the HTML and quiet settings, but not the group tested between them: a
    // list pattern, raw output, deletion or a masq value suppresses the summary in either case.
    if (settings_.html && !settings_.browse) return;
    if (!settings_.listPattern.empty() || settings_.raw || settings_.remove ||
        !settings_.masq.empty()) {
        return;
    }
    if (settings_.quiet && !settings_.browse) return;
    out_ << label("STRING_Thereare") << " " << count << " " << label("STRING_Messageswaiting")
         << " (" << reader_.totalSize << " bytes)" << std::endl;
}

void ReceiveDriver::setUpReader() {
    reader_.decodeWords = settings_.dh;
    reader_.raw = settings_.raw;
    reader_.purge = settings_.purge;
    reader_.extract = settings_.extract;
    // Large parts wait in the folder they are saved to, so that saving one
    // only gives its file a name; a folder that cannot take them leaves
    // them in the temporary directory.
    reader_.spoolDirectory = SharedString();
    if (settings_.extract && settings_.attachments) {
        const SharedString folder =
            settings_.extractPath.empty() ? SharedString(".") : settings_.extractPath;
        if (::access(folder.text(), W_OK | X_OK) == 0) reader_.spoolDirectory = folder;
    }
    // An alternative shows its HTML version when HTML output is asked for.
    reader_.preferHtml = settings_.html;
    reader_.parseMode = settings_.browse && settings_.relayHost.empty()
                            ? MailboxReader::kParseHeaderOnly
                            : MailboxReader::kParseNormal;
    // A walk of headers (a listing, a sort, a search, a filter) takes them
    // from the server in ranges, not one message a round trip.
    reader_.fetchHeadersAhead = 1;
    // A relayed message goes on with the line ends the server gave it.
    reader_.keepLineEnds = !settings_.relayHost.empty();
    // The list server sends the parts of a list message on.
    if (!settings_.toListFile.empty()) reader_.extract = 1;
    view_.openHarvest();
}

bool ReceiveDriver::headerFetched(const MessageRef& message, std::optional<Result>& failure) {
    Result fetched = messages_.fetchHeader(message);
    if (fetched.succeeded()) return true;
    failure = std::move(fetched);
    return false;
}

int ReceiveDriver::passesFilters(const MessageRef& message, std::optional<Result>& failure) {
    if (!settings_.masq.empty() || !settings_.aliasFile.empty()) {
        if (!headerFetched(message, failure)) return -1;
        const SharedString to = reader_.toText();
        bool hit = false;
        if (!settings_.aliasFile.empty()) expandAliases(to, hit, settings_);
        if (!hit && !settings_.masq.empty()) hit = carriesDisplayName(to, settings_.masq);
        if (!hit) return 0;
    }
    // "-pat:" (held in fromPattern) tests the subject, "-spat:" the sender.
    if (!settings_.fromPattern.empty()) {
        if (!headerFetched(message, failure)) return -1;
        const bool fits =
            wildcardMatch(reader_.subjectText().text(), settings_.fromPattern.text()) == 1;
        if (fits == static_cast<bool>(settings_.fromPatternNegated)) return 0;
    }
    if (!settings_.subjectPattern.empty()) {
        if (!headerFetched(message, failure)) return -1;
        const bool fits =
            wildcardMatch(reader_.fromText().text(), settings_.subjectPattern.text()) == 1;
        if (fits == static_cast<bool>(settings_.subjectPatternNegated)) return 0;
    }
    return 1;
}

ReceiveDriver::Next ReceiveDriver::processMessage(unsigned number) {
    const MessageRef message = referenceOf(number);
    if (number != 0 && skipsDeleted(message)) return Next::nextMessage;
    ++processed_;
    ++reached_;
    reader_.parseMode = MailboxReader::kParseHeaderOnly;
    outcome_.startMessage();

    if (number != 0) {
        std::optional<Result> failure;
        const int kept = passesFilters(message, failure);
        if (failure && goneFromServer(*failure)) return retrieveFailed(message, *failure);
        if (kept < 0) return Next::endLoop;
        if (kept == 0) return Next::nextMessage;
    }

    if (imapSteps_ && settings_.bodyStructure) {
        if (number != 0) {
            const Result listed = imapSteps_->listStructure(message);
            if (listed.failed()) return retrieveFailed(message, listed);
        }
        // Message 0 is the empty message: there is nothing to describe.
    } else if (number != 0) {
        const Result fetched = fetchForShowing(message);
        if (fetched.failed()) return retrieveFailed(message, fetched);
        if (!reader_.storeFailure.empty()) {
            // Nothing of it can be trusted whole: it is neither shown nor
            // saved nor deleted.
            err_ << "Could not keep message #" << number << ": " << reader_.storeFailure
                 << std::endl;
            outcome_.take(Result::failure(Result::Kind::local, "keeping the message",
                                          reader_.storeFailure.str()));
            reader_.clearParts();
            return removeMessage(message);
        }
        if (!reader_.droppedContent.empty()) {
            err_ << "WARNING: message #" << number
                 << " was not read whole: " << reader_.droppedContent << std::endl;
            outcome_.takeWarning(Result::failure(Result::Kind::incomplete, "reading the message",
                                                 reader_.droppedContent.str()));
        }
    }

    if (!settings_.filter.empty()) return Next::nextMessage;
    if (!settings_.exec.empty()) {
        const int status = pipeMessageToCommand(settings_.exec, reader_.messageText(), true);
        if (status != 0) {
            err_ << "Could not run command '" << settings_.exec << "' for message #" << number
                 << ", status= " << status << std::endl;
            outcome_.takeWarning(Result::failure(Result::Kind::local, "running the command",
                                                 "status " + std::to_string(status)));
        }
        return removeMessage(message);
    }
    if (!settings_.toListFile.empty()) return answerListMessage(message);

    if (!view_.showHeaders(number, messages_.size(message), processed_)) return Next::fail;
    if (settings_.messageFile.empty()) {
        if (!settings_.relayHost.empty()) {
            if (relay() == Next::fail) return Next::fail;
        } else if (!settings_.browse) {
            view_.showBody();
        }
    } else {
        view_.appendToFile();
    }
    if (!settings_.quiet) out_ << std::endl;
    if (!shownWhole(number)) {
        // What follows could not be shown either: the rest stays where it is.
        removeMessage(message);
        return Next::endLoop;
    }
    return removeMessage(message);
}

bool ReceiveDriver::shownWhole(unsigned number) {
    // Standard output may be a full disk or a closed pipe: what was written
    // is known to have arrived only once it is flushed without error.
    out_.flush();
    if (out_.good()) return true;
    err_ << "Could not write message #" << number << " to standard output" << std::endl;
    outcome_.take(Result::failure(Result::Kind::local, "writing to standard output"));
    return false;
}

bool ReceiveDriver::skipsDeletedMessages() const {
    // A message flagged \Deleted (an earlier "-rm" without "-purge") was
    // handled already: only "-unrm" and a search of the user's own ask for it.
    return imapSteps_ && settings_.undelete == 0 && settings_.search.empty();
}

bool ReceiveDriver::skipsDeleted(const MessageRef& message) {
    return skipsDeletedMessages() && clients_.imapReader.isDeletedUid(message.uid);
}

ReceiveDriver::Next ReceiveDriver::retrieveFailed(const MessageRef& message, const Result& result) {
    err_ << "Could not retrieve message (" << message.number << "/" << message.uid << ")"
         << ", error= " << result.status();
    if (goneFromServer(result)) {
        // Nothing of it is left to show, save or delete.
        err_ << " (gone from the server, skipped): " << ShownText::lastReply(reader_) << std::endl;
        ++gone_;
        return Next::nextMessage;
    }
    err_ << std::endl;
    return Next::fail;
}

bool ReceiveDriver::goneFromServer(const Result& result) const {
    // A lost connection or a message cut short is no answer about the message.
    using Kind = Result::Kind;
    if (result.status() != status::kNegative || !reader_.isConnected()) return false;
    if (result.kind() != Kind::refused && result.kind() != Kind::incomplete) return false;
    const std::string_view reply(result.serverLine());
    if (imapSteps_) {
        // S: 7 OK Fetch completed       (no FETCH data: no message has that UID now)
        // S: 7 NO [EXPUNGEISSUED] Some of the requested messages no longer exist
        const std::size_t blank = reply.find(' ');
        const std::string_view word =
            blank == std::string_view::npos ? std::string_view() : reply.substr(blank + 1);
        return Text::startsWithNoCase(word, "OK") ||
               Text::findNoCase(reply, "[EXPUNGEISSUED]") != std::string_view::npos;
    }
    if (&reader_ != &clients_.pop3Reader) return false;
    // POP3 has no code for it: the server's words must say that the message
    // is missing, and not that the server itself is in trouble (RFC 3206).
    // S: -ERR Message 2 expunged.
    // S: -ERR [SYS/TEMP] Message file not found   (storage trouble: not gone)
    if (!Text::startsWith(reply, "-ERR") ||
        Text::findNoCase(reply, "[SYS/") != std::string_view::npos ||
        Text::findNoCase(reply, "[IN-USE]") != std::string_view::npos)
        return false;
    for (const char* words : {"expunged", "deleted", "no such message", "no longer", "not found",
                              "does not exist", "doesn't exist"}) {
        if (Text::findNoCase(reply, words) != std::string_view::npos) return true;
    }
    return false;
}

MessageRef ReceiveDriver::referenceOf(unsigned number) {
    if (number < walk_.size() && walk_[number].number == number) return walk_[number];
    return messages_.reference(number);
}

void ReceiveDriver::takeWalk(unsigned start, unsigned last, unsigned total) {
    walk_.clear();
    // POP3 numbers and message files stay as listed for the whole session.
    if (!imapSteps_ || start > total) return;
    const unsigned end = std::min(last, total);
    if (end < start) return;
    walk_.resize(static_cast<std::size_t>(end) + 1);
    for (unsigned number = start; number <= end; ++number)
        walk_[number] = messages_.reference(number);
}

Result ReceiveDriver::fetchForShowing(const MessageRef& message) {
    reader_.parseMode = settings_.browse && settings_.relayHost.empty()
                            ? MailboxReader::kParseHeaderOnly
                            : MailboxReader::kParseNormal;
    return messages_.fetch(message, settings_.part, settings_.encoding);
}

ReceiveDriver::Next ReceiveDriver::relay() {
    const RelayOutcome outcome =
        relayMessage(settings_, *clients_.currentSender, reader_.messageText(), err_);
    if (outcome.fatal) return Next::fail;
    outcome_.take(outcome.result);
    return Next::nextMessage;
}

ReceiveDriver::Next ReceiveDriver::answerListMessage(const MessageRef& message) {
    const ListServer::Outcome outcome =
        ListServer(settings_, list_, clients_, reader_, out_, err_).answerListMessage();
    if (outcome.fatal) return Next::fail;
    outcome_.take(outcome.result);
    if (!settings_.remove) return Next::nextMessage;
    const bool undelete = settings_.undelete != 0;
    if (keepsFailedMessage(message)) return Next::nextMessage;
    // A request that stays would be answered again by the next run.
    if (messages_.markDeleted(message, undelete).failed()) {
        err_ << "Could not delete message #" << message.number << std::endl;
        outcome_.runFailed();
    }
    return Next::nextMessage;
}

bool ReceiveDriver::keepsFailedMessage(const MessageRef& message) {
    // Undeleting cannot lose a message: only a deletion waits for success.
    if (!outcome_.messageFailed() || settings_.undelete != 0) return false;
    err_ << "WARNING: message #" << message.number << " was not deleted: it could not be handled"
         << std::endl;
    return true;
}

ReceiveDriver::Next ReceiveDriver::removeMessage(const MessageRef& message) {
    if (!settings_.remove) return Next::nextMessage;
    const bool undelete = settings_.undelete != 0;
    if (keepsFailedMessage(message)) return Next::nextMessage;
    const Result result = messages_.markDeleted(message, undelete);
    if (result.failed()) {
        err_ << "Could not delete message"
             << ", error= " << result.status() << std::endl;
        return Next::fail;
    }
    if (!settings_.quiet) {
        out_ << label(undelete ? "STRING_UnDeletemessage" : "STRING_Deletemessage")
             << message.number << deletionNote(undelete) << std::endl;
    }
    return Next::nextMessage;
}

const char* ReceiveDriver::deletionNote(bool undelete) const {
    // Without "-purge" an IMAP message is only flagged; it goes at an expunge.
    return imapSteps_ && !undelete && !settings_.purge ? " (marked deleted)" : "";
}

void ReceiveDriver::deleteAfterBrowsing(int count) {
    const bool undelete = settings_.undelete != 0;
    const auto start = static_cast<unsigned>(settings_.firstMessage);
    const auto end = std::min(static_cast<unsigned>(std::max(count, 0)),
                              static_cast<unsigned>(settings_.lastMessage));
    for (unsigned number = start; number <= end; ++number) {
        const MessageRef message = referenceOf(number);
        const Result result = messages_.markDeleted(message, undelete);
        if (result.failed()) {
            err_ << "Could not delete message #" << message.uid << ", error= " << result.status()
                 << std::endl;
            outcome_.runFailed();
            // A connection that is gone takes no further command.
            if (result.status() < status::kNegative) return;
            continue;
        }
        if (!settings_.quiet) {
            out_ << label(undelete ? "STRING_UnDeletemessage" : "STRING_Deletemessage") << " "
                 << message.uid << deletionNote(undelete) << std::endl;
        }
    }
}

void ReceiveDriver::quitReader() {
    // The run ends on an earlier failure: nothing waits for this end.
    static_cast<void>(reader_.closeSession());
}

}  // namespace vandra
