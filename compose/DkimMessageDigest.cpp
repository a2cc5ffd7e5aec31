/*
 * Splits a streamed message into the header fields to sign and a body to hash. While inHeader_ is
 * set, add collects text in line_ and passes complete lines to endHeaderLine, which extends the
 * current field_ or closes it through keepField and looks at the next one. After the empty line,
 * bytes go straight to body_. Passing a limit sets tooLarge_, which stays set while reading goes
 * on.
 */
#include "compose/DkimMessageDigest.h"

#include <strings.h>

#include <cstring>

namespace vandra {

// The result is a view into field and lives no longer than the text behind it.
std::string_view DkimMessageDigest::fieldName(std::string_view field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view name = field.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

bool DkimMessageDigest::isSignedName(std::string_view name) {
    for (const std::string_view signedName : kSignedNames) {
        // The views need not end in NUL, so equal sizes are required first; that also keeps "Fro"
        // from matching "From".
        if (name.size() == signedName.size() &&
            strncasecmp(name.data(), signedName.data(), name.size()) == 0)
            return true;
    }
    return false;
}

void DkimMessageDigest::add(const char* data, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        if (lineStart_ && dotted_ && data[at] == '.') {
            // The transparency dot: the recipient never sees it.
            ++at;
            // Without this a second dot would be dropped too: "..x" must become ".x", even when
            // the block ends between the dots.
            lineStart_ = false;
            continue;
        }
        lineStart_ = false;
        // The rest of this line, with its line feed when it is in the block.
        const void* found = std::memchr(data + at, '\n', length - at);
        const std::size_t end =
            found == nullptr ? length
                             : static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
        if (inHeader_) {
            // Header lines are stored without their line feed, but the body keeps it, since body_
            // finds line ends by it.
            const std::size_t textEnd = found == nullptr ? end : end - 1;
            if (line_.size() + (textEnd - at) > kLineLimit) {
                tooLarge_ = true;
            } else {
                line_.append(data + at, textEnd - at);
            }
            if (found != nullptr) endHeaderLine();
        } else {
            addBody(data + at, end - at);
        }
        at = end;
        if (found != nullptr) lineStart_ = true;
    }
}

void DkimMessageDigest::addBody(const char* data, std::size_t length) {
    body_.add(data, length);
}

void DkimMessageDigest::endHeaderLine() {
    // CR and LF may arrive in different blocks, so the CR is taken off the completed line.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.empty()) {
        keepField();
        inHeader_ = false;
    } else if (line_.front() == ' ' || line_.front() == '\t') {
        // Folds of a field that is not kept fall through both branches and are dropped.
        if (keeping_ && kept_ + field_.size() + line_.size() > kFieldLimit) {
            tooLarge_ = true;
        } else if (keeping_) {
            field_ += "\r\n";
            field_ += line_;
        }
    } else {
        keepField();
        keeping_ = isSignedName(fieldName(line_));
        if (keeping_) field_ = line_;
    }
    line_.clear();
}

void DkimMessageDigest::keepField() {
    if (!keeping_) return;
    keeping_ = false;
    kept_ += field_.size();
    if (kept_ > kFieldLimit) {
        tooLarge_ = true;
    } else {
        fields_.push_back(std::move(field_));
    }
    // A moved-from string has no guaranteed content, so it is emptied for the next field.
    field_.clear();
}

void DkimMessageDigest::finish() {
    if (inHeader_) {
        // A message that is all header: its last line may lack its end.
        if (!line_.empty()) endHeaderLine();
        // endHeaderLine may just have opened a field with the last line; this closes it.
        keepField();
        inHeader_ = false;
    }
    bodyHash_ = body_.finish();
}

}  // namespace vandra
