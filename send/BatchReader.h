// BatchReader: takes the messages of a batch text apart, one at a time.
//
// Two forms. In batch mode the text holds any number of messages, each a
// block of header lines, a line beginning with "Contents:", the body lines,
// and a line beginning with "Message:" before the next message. In header
// mode the text is one complete message (header block, empty line, body); its
// recipients come from its headers and the text itself is what is sent, up to
// a line "." (which ends the text: nothing after it is sent or read).
//
// Lines: each loses one trailing LF and then one trailing CR. A header line
// followed by lines that begin with a tab is folded: each tab is dropped and
// the line appended without a separator; the folded line counts as one line.
// Body lines are never folded (a tab-indented body line stays a line of its
// own). Keywords are matched at the start of a line, ignoring case; the value
// is the rest after the keyword and any blanks or tabs, and loses its
// trailing blanks for the address headers and file names. The first keyword
// that fits acts:
//   Newsgroups:, To:   appended (after alias expansion) to to, comma-joined
//   Cc:, Bcc:          the same for cc and bcc
//   Tolist:, Cclist:, Bcclist:  the addresses of the named list file appended
//   From:, Importance:, Organization:, Reply-To:  taken as they stand
//   Subject:           the subject; "[no subject]" when the value is empty
//   File Item:         a file to attach (at most 255 characters)
//   File Object:       "file|reference": an inline part (each at most 255)
// An empty value changes nothing (except for Subject:); other header lines
// are ignored. "File Item:" and "File Object:" also act on body lines, which
// then do not become body text.
//
// A received message that is relayed names no files of this machine: after
// ignoreLocalFiles() its "File Item:", "File Object:", "Tolist:", "Cclist:"
// and "Bcclist:" lines are left alone and counted in ignoredFileLines (a
// sender could otherwise have any readable file attached to the relayed copy,
// or a local list read as its recipients).
//
// In batch mode the body is the body lines, each followed by CR LF. In header
// mode sendText() is the text before the ending "." line (or the whole text),
// and leftOut() the byte ranges of its Bcc: lines (with the lines that
// continue them), which must not go out with it.
// lastMessageLine is the number (counted from 1) of the last "Message:" line
// read before the message ended, 0 before the first; the line counter runs
// over the whole text. A message of which not a single line was read (an
// empty text, or nothing after the last "Message:" line) is no message.
//
// The text may be a MessageSource (a message of any size, read in pieces);
// sendLength() is then how much of it to send. In header mode a header line
// is taken in its first kHeaderLineLimit bytes (folded lines included) and a
// body line in its first kBodyLineLimit (all the keywords need), so that a
// hostile line cannot fill the memory; batch mode keeps its lines whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/SharedString.h"
#include "codec/MessageSource.h"
#include "compose/TextSource.h"
#include "send/SourceLineReader.h"
#include "settings/Settings.h"

namespace vandra {

inline constexpr std::size_t kBatchFileNameLimit = 255;

struct BatchMessage {
    std::string body;
    SharedString from;
    SharedString replyTo;
    SharedString to;
    SharedString cc;
    SharedString bcc;
    SharedString subject;
    SharedString organization;
    SharedString importance;
    std::vector<SharedString> attachments;
    // File and reference name of each inline part.
    std::vector<std::pair<SharedString, SharedString>> inlineParts;
    int lastMessageLine = 0;
    // Lines naming local files that were left alone (see ignoreLocalFiles).
    int ignoredFileLines = 0;
};

class BatchReader {
public:
    // The settings give the alias tables, the "-hash" rule of list files and
    // whether a relay host is set; text must outlive the reader.
    BatchReader(std::string_view text, bool headerMode, const Settings& settings);
    // The same over a source, which must outlive the reader.
    BatchReader(const MessageSource& source, bool headerMode, const Settings& settings);

    static constexpr std::size_t kHeaderLineLimit = 1024 * 1024;
    static constexpr std::size_t kBodyLineLimit = 64 * 1024;

    // Lines naming local files are left alone from now on.
    void ignoreLocalFiles() { localFiles_ = false; }

    // The next message, or false when the text is used up.
    bool next(BatchMessage& message);

    // Header mode: the text to send (up to the ending "." line).
    std::string_view sendText() const { return text_.substr(0, sendLength_); }
    std::uint64_t sendLength() const { return sendLength_; }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut() const { return leftOut_; }
    // Header mode: where the empty line after the header block starts and
    // where the body after it starts (both the text's end when there is no
    // body).
    std::uint64_t headerEnd() const { return headerEnd_; }
    std::uint64_t bodyStart() const { return bodyStart_; }
    // Header mode: the ranges of the header's MIME-Version:, Content-Type:
    // and Content-Transfer-Encoding: lines (with the lines that continue
    // them), in order, and the value of its Content-Type: line as it stands.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& mimeLines() const {
        return mimeLines_;
    }
    const std::string& contentType() const { return contentType_; }

    // Importance by name, ignoring case: High 1, Low 2, Normal 3, else 0.
    static int importanceOf(const SharedString& value);

private:
    // The next line (folded when folding), or false at the end of the text.
    bool readLine(std::string& line, bool folding);
    void headerLine(std::string_view line, BatchMessage& message) const;
    void fileLine(std::string_view keyword, std::string_view value, BatchMessage& message) const;
    // True when the keyword's file may be used; counts it otherwise.
    bool localFileAllowed(BatchMessage& message) const;
    bool fileKeyword(std::string_view line, BatchMessage& message) const;
    // Records the Bcc: line that began at start, and takes the lines that
    // continue it into line.
    void leaveOutBccLine(std::uint64_t start, std::string& line);

    std::string_view text_;
    TextSource textSource_;
    SourceLineReader lines_;
    std::uint64_t sendLength_;
    bool headerMode_;
    bool ended_ = false;
    bool localFiles_ = true;
    const Settings& settings_;
    int lineNumber_ = 0;
    int lastMessageLine_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mimeLines_;
    std::uint64_t headerEnd_ = 0;
    std::uint64_t bodyStart_ = 0;
    std::string contentType_;
};

}  // namespace vandra
