#include "send/BatchReader.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/Text.h"
#include "send/AddressListFile.h"
#include "send/AliasTable.h"

namespace vandra {

namespace {

std::string_view skipBlanks(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

std::string_view trimTrailingBlanks(std::string_view value) {
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
}

void appendList(SharedString& list, const SharedString& more) {
    if (more.empty()) return;
    if (!list.empty()) list += ",";
    list += more;
}

enum class Field {
    newsgroups,
    to,
    cc,
    bcc,
    toList,
    ccList,
    bccList,
    from,
    importance,
    organization,
    replyTo,
    subject,
    fileItem,
    fileObject
};

// trimmed says whether trailing blanks are cut from the value; a subject or organization keeps
// them.
struct Keyword {
    std::string_view text;
    Field field;
    bool trimmed;
};

// In the order in which they are tried.
constexpr Keyword kKeywords[] = {
    {"Newsgroups:", Field::newsgroups, true},
    {"To:", Field::to, true},
    {"Cc:", Field::cc, true},
    {"Bcc:", Field::bcc, true},
    {"Tolist:", Field::toList, true},
    {"Cclist:", Field::ccList, true},
    {"Bcclist:", Field::bccList, true},
    {"From:", Field::from, true},
    {"Importance:", Field::importance, false},
    {"Organization:", Field::organization, false},
    {"Reply-To:", Field::replyTo, true},
    {"Subject:", Field::subject, false},
    {"File Item:", Field::fileItem, true},
    {"File Object:", Field::fileObject, true},
};

}  // namespace

// lines_ reads from textSource_, which is declared before it and so is already built here.
BatchReader::BatchReader(std::string_view text, bool headerMode, const Settings& settings)
    : text_(text),
      textSource_(text),
      lines_(textSource_),
      sendLength_(text.size()),
      headerMode_(headerMode),
      settings_(settings) {}

// text_ stays empty here, so sendText() gives nothing and callers go by sendLength().
BatchReader::BatchReader(const MessageSource& source, bool headerMode, const Settings& settings)
    : textSource_(std::string_view()),
      lines_(source),
      sendLength_(source.size()),
      headerMode_(headerMode),
      settings_(settings) {}

int BatchReader::importanceOf(const SharedString& value) {
    if (strcasecmp(value.text(), "High") == 0) return 1;
    if (strcasecmp(value.text(), "Low") == 0) return 2;
    if (strcasecmp(value.text(), "Normal") == 0) return 3;
    return 0;
}

bool BatchReader::readLine(std::string& line, bool folding) {
    if (ended_) return false;
    // The limit covers a folded line as a whole, since continuation lines are appended to the same
    // string.
    const std::size_t keep = !headerMode_ ? SIZE_MAX : folding ? kHeaderLineLimit : kBodyLineLimit;
    line.clear();
    if (!lines_.readLine(line, keep)) return false;
    // "To: a," followed by a line of a tab and "b" becomes "To: a,b" and raises lineNumber_ once.
    while (folding && lines_.peek() == '\t') {
        lines_.skip();
        lines_.readLine(line, keep);
    }
    ++lineNumber_;
    return true;
}

void BatchReader::fileLine(std::string_view keyword, std::string_view value,
                           BatchMessage& message) const {
    // The exact comparison works because callers pass the keyword as spelled in this file, not as
    // the line has it.
    if (keyword == "File Item:") {
        value = trimTrailingBlanks(value.substr(0, kBatchFileNameLimit));
        if (!value.empty()) message.attachments.emplace_back(value);
        return;
    }
    // "file|reference", each part at most 255 characters and without its
    // trailing blanks.
    const std::size_t bar = value.find('|');
    // Without a bar, substr takes the whole value and the reference stays empty. A file part over
    // 255 characters drops the line, while a long reference is cut.
    std::string_view file = value.substr(0, bar);
    if (file.empty() || file.size() > kBatchFileNameLimit) return;
    std::string_view reference;
    if (bar != std::string_view::npos) {
        reference = value.substr(bar + 1);
        reference =
            reference.substr(0, std::min(reference.find_first_of("\r\n"), reference.size()));
        reference = trimTrailingBlanks(reference.substr(0, kBatchFileNameLimit));
    }
    message.inlineParts.emplace_back(SharedString(trimTrailingBlanks(file)),
                                     SharedString(reference));
}

bool BatchReader::fileKeyword(std::string_view line, BatchMessage& message) const {
    for (const std::string_view keyword :
         {std::string_view("File Item:"), std::string_view("File Object:")}) {
        if (!Text::startsWithNoCase(line, keyword)) continue;
        const std::string_view value = trimTrailingBlanks(skipBlanks(line.substr(keyword.size())));
        if (!value.empty() && localFileAllowed(message)) fileLine(keyword, value, message);
        // True also when the value is empty or the file is refused, so that next leaves the line
        // out of the body.
        return true;
    }
    return false;
}

bool BatchReader::localFileAllowed(BatchMessage& message) const {
    if (localFiles_) return true;
    ++message.ignoredFileLines;
    return false;
}

void BatchReader::headerLine(std::string_view line, BatchMessage& m) const {
    for (const Keyword& keyword : kKeywords) {
        if (!Text::startsWithNoCase(line, keyword.text)) continue;
        std::string_view value = skipBlanks(line.substr(keyword.text.size()));
        if (keyword.trimmed) value = trimTrailingBlanks(value);
        if (value.empty() && keyword.field != Field::subject) return;
        const SharedString text(value);
        bool replaced = false;
        switch (keyword.field) {
            case Field::newsgroups:
            case Field::to:
                appendList(m.to, expandAliases(text, replaced, settings_));
                break;
            case Field::cc:
                appendList(m.cc, expandAliases(text, replaced, settings_));
                break;
            case Field::bcc:
                appendList(m.bcc, expandAliases(text, replaced, settings_));
                break;
            case Field::toList:
                if (localFileAllowed(m)) appendList(m.to, readListFile(text, settings_.hash != 0));
                break;
            case Field::ccList:
                if (localFileAllowed(m)) appendList(m.cc, readListFile(text, settings_.hash != 0));
                break;
            case Field::bccList:
                if (localFileAllowed(m)) appendList(m.bcc, readListFile(text, settings_.hash != 0));
                break;
            case Field::from:
                m.from = text;
                break;
            case Field::importance:
                m.importance = text;
                break;
            case Field::organization:
                m.organization = text;
                break;
            case Field::replyTo:
                m.replyTo = text;
                break;
            case Field::subject:
                m.subject = value.empty() ? SharedString("[no subject]") : text;
                break;
            case Field::fileItem:
            case Field::fileObject:
                if (localFileAllowed(m)) fileLine(keyword.text, value, m);
                break;
        }
        return;
    }
}

void BatchReader::leaveOutBccLine(std::uint64_t start, std::string& line) {
    // A line that goes on after a blank (the other folding of RFC 5322)
    // belongs to it as well: its recipients too get the message, and its
    // text must not go out either.
    while (line.size() < kHeaderLineLimit && (lines_.peek() == ' ' || lines_.peek() == '\t')) {
        if (!lines_.readLine(line, kHeaderLineLimit)) break;
        ++lineNumber_;
    }
    leftOut_.emplace_back(start, lines_.offset());
}

bool BatchReader::next(BatchMessage& message) {
    message = BatchMessage();
    leftOut_.clear();
    mimeLines_.clear();
    contentType_.clear();
    headerEnd_ = bodyStart_ = sendLength_;
    std::string line;
    bool inBody = false;
    bool anyLine = false;
    for (;;) {
        const std::uint64_t lineStart = lines_.offset();
        if (!readLine(line, !inBody)) break;
        anyLine = true;
        if (headerMode_) {
            if (!inBody) {
                if (line.empty()) {
                    inBody = true;
                    headerEnd_ = lineStart;
                    bodyStart_ = lines_.offset();
                } else {
                    if (Text::startsWithNoCase(line, "Bcc:")) leaveOutBccLine(lineStart, line);
                    for (const std::string_view mime :
                         {std::string_view("MIME-Version:"), std::string_view("Content-Type:"),
                          std::string_view("Content-Transfer-Encoding:")}) {
                        if (!Text::startsWithNoCase(line, mime)) continue;
                        while (lines_.peek() == ' ') {
                            std::string rest;
                            lines_.readLine(rest, 0);
                            ++lineNumber_;
                        }
                        mimeLines_.emplace_back(lineStart, lines_.offset());
                        if (mime == "Content-Type:") contentType_ = line.substr(mime.size());
                    }
                    headerLine(line, message);
                }
                continue;
            }
            if (line == ".") {
                // The rest of the text is neither sent nor read.
                sendLength_ = lineStart;
                ended_ = true;
                break;
            }
            fileKeyword(line, message);
            continue;
        }
        if (!inBody) {
            if (Text::startsWithNoCase(line, "Contents:")) {
                inBody = true;
            } else {
                headerLine(line, message);
            }
            continue;
        }
        if (Text::startsWithNoCase(line, "Message:")) {
            lastMessageLine_ = lineNumber_;
            break;
        }
        if (fileKeyword(line, message)) continue;
        message.body += line;
        message.body += "\r\n";
    }
    // Header mode has one message only.
    if (headerMode_) ended_ = true;
    message.lastMessageLine = lastMessageLine_;
    return anyLine;
}

}  // namespace vandra
