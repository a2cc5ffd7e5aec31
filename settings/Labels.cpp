#include "settings/Labels.h"

#include "base/Text.h"

namespace vandra {

namespace {

// text and textAt return references, so the empty answer must be an object that outlives the call.
const SharedString& emptyText() {
    static const SharedString empty;
    return empty;
}

}  // namespace

// kCount must match the number of rows. Too many do not compile, but too few leave entries with an
// empty key and a null default text.
const std::array<Labels::Entry, Labels::kCount>& Labels::defaults() {
    static const std::array<Entry, kCount> table{{
        {"STRING_Size", "Size"},
        {"STRING_Folder", "<== Folder"},
        {"STRING_Moveto", "Move to ==>"},
        {"STRING_Delete", "Delete"},
        {"STRING_UnDelete", "Undelete"},
        {"STRING_Forward", "Forward..."},
        {"STRING_Reply", "Reply..."},
        {"STRING_Newsgroup", "Newsgroup?"},
        {"STRING_Trace", "Trace?"},
        {"STRING_Send", "Send"},
        {"STRING_View", "View..."},
        {"STRING_Create", "Create ==>"},
        {"STRING_Compose", "Compose..."},
        {"STRING_Purge", "Purge"},
        {"STRING_Logout", "Logout"},
        {"STRING_UnDeletemessage", "Undeleted message #"},
        {"STRING_Date", "Date"},
        {"STRING_From", "From"},
        {"STRING_Replyto", "Reply-To"},
        {"STRING_Bcc", "Bcc"},
        {"STRING_Cc", "Cc"},
        {"STRING_To", "To"},
        {"STRING_Importance", "Importance"},
        {"STRING_Sensitivity", "Sensitivity"},
        {"STRING_Organization", "Organization"},
        {"STRING_ReceiptTo", "Disposition-Notification-To"},
        {"STRING_Subject", "Subject"},
        {"STRING_Wrote", "Wrote:"},
        {"STRING_Thereare", "There are"},
        {"STRING_Messageswaiting", "messages waiting"},
        {"STRING_Deletemessage", "Deleted message #"},
        {"STRING_Inlineattachment", "Inline attachment?"},
    }};
    return table;
}

Labels::Labels() {
    for (int i = 0; i < kCount; ++i) texts_[i] = defaults()[i].defaultText;
}

int Labels::indexOf(std::string_view key) const {
    for (int i = 0; i < kCount; ++i) {
        const std::string_view candidate = defaults()[i].key;
        // Equal length plus a matching start means equality. Without the length test
        // "STRING_Replyto" would stop at "STRING_Reply", which comes earlier in the table.
        if (candidate.size() == key.size() && Text::startsWithNoCase(key, candidate)) return i;
    }
    return -1;
}

const SharedString& Labels::text(std::string_view key) const {
    const int index = indexOf(key);
    return index < 0 ? emptyText() : texts_[index];
}

int Labels::set(std::string_view key, const SharedString& text) {
    const int index = indexOf(key);
    if (index < 0) return 0;
    texts_[index] = text;
    return 1;
}

int Labels::findLongestKeyAt(std::string_view line) const {
    int best = -1;
    for (int i = 0; i < kCount; ++i) {
        const std::string_view key = defaults()[i].key;
        // For a line starting with "STRING_Deletemessage", "STRING_Delete" matches first at
        // position 3 and is then replaced by the longer key. The best < 0 test must come first, as
        // it keeps -1 from being used as an index.
        if (Text::startsWithNoCase(line, key) &&
            (best < 0 || key.size() > defaults()[best].key.size())) {
            best = i;
        }
    }
    return best;
}

void Labels::setAt(int index, const SharedString& text) {
    if (index >= 0 && index < kCount) texts_[index] = text;
}

}  // namespace vandra
