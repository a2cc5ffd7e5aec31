/*
 * Copies text to the output with line feeds added where a line would pass the column, holding the
 * current line back in line_ until a line feed, a break or finish() writes it, so that a break can
 * still fall at an earlier blank.
 */
#include "webmail/LineWrapper.h"

namespace vandra {

void LineWrapper::add(std::string_view text, std::string& out) {
    for (const char c : text) {
        if (c == '\n') {
            out += line_;
            out += '\n';
            line_.clear();
            characters_ = afterBlank_ = charactersAfterBlank_ = 0;
            continue;
        }
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        const bool counts = !continuation && c != '\r';
        // Breaks only when one more counted character arrives, so a line of exactly column_
        // characters stays whole.
        if (counts && characters_ == column_) breakLine(out);
        line_ += c;
        if (counts) {
            ++characters_;
            ++charactersAfterBlank_;
        }
        if (c == ' ' || c == '\t') {
            afterBlank_ = line_.size();
            charactersAfterBlank_ = 0;
        }
    }
}

void LineWrapper::breakLine(std::string& out) {
    // With column 5, "ab cdef" breaks when "e" arrives: "ab " is written and "cd" stays, with
    // characters_ at 2.
    if (afterBlank_ > 0) {
        out.append(line_, 0, afterBlank_);
        out += '\n';
        line_.erase(0, afterBlank_);
        characters_ = charactersAfterBlank_;
    } else {
        out += line_;
        out += '\n';
        line_.clear();
        characters_ = 0;
    }
    afterBlank_ = 0;
    // The remainder holds no blank, so all its characters count towards the next one.
    charactersAfterBlank_ = characters_;
}

void LineWrapper::finish(std::string& out) {
    out += line_;
    line_.clear();
    characters_ = afterBlank_ = charactersAfterBlank_ = 0;
}

std::string LineWrapper::wrapped(std::string_view text, std::size_t column) {
    LineWrapper wrapper(column);
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    wrapper.add(text, out);
    wrapper.finish(out);
    return out;
}

}  // namespace vandra
