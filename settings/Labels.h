// Labels: the thirty-two texts of the web-mail pages (buttons, column heads,
// header names), each replaceable by a "STRING_" key of the configuration file.
//
// Keys compare case-insensitively. findLongestKeyAt picks, among the keys a
// line begins with, the longest, so "STRING_Replyto" is never taken for
// "STRING_Reply". Texts are set once at start-up and live for the whole run:
// Settings::reset leaves them alone.
#pragma once

#include <array>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class Labels {
public:
    static constexpr int kCount = 32;

    Labels();

    // The text of a key ("STRING_Reply"), empty for a key that is not a label.
    const SharedString& text(std::string_view key) const;
    // Replaces the text of a key; returns 1, or 0 for a key that is not a label.
    int set(std::string_view key, const SharedString& text);

    // Index of the longest key that line begins with (case-insensitive), or -1.
    int findLongestKeyAt(std::string_view line) const;
    void setAt(int index, const SharedString& text);

    // Every key with its default text, in a fixed order.
    struct Entry {
        std::string_view key;
        const char* defaultText;
    };
    static const std::array<Entry, kCount>& defaults();

private:
    int indexOf(std::string_view key) const;

    std::array<SharedString, kCount> texts_;
};

}  // namespace vandra
