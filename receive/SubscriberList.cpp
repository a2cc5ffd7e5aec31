/*
 * Searches and edits a comma-joined address list held by reference, so that edits reach the
 * caller's text directly. A query splits the current text anew with listEntries, strips each entry
 * to its bare address and compares that with the one asked for, together with whether the entry
 * begins with "#". No entries are kept between calls, so a change made elsewhere is seen by the
 * next call.
 */
#include "receive/SubscriberList.h"

#include <strings.h>

#include <vector>

#include "receive/ListFile.h"
#include "send/MailAddress.h"

namespace vandra {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool sameAddress(std::string_view a, std::string_view b) {
    // An empty address matches nothing, so a blank entry is never found. The sizes are compared
    // first, since strncasecmp alone would accept a longer b.
    return !a.empty() && a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isMarked(std::string_view entry) {
    entry = trimmed(entry);
    return !entry.empty() && entry.front() == '#';
}

}  // namespace

std::string SubscriberList::entryAddress(std::string_view entry) {
    entry = trimmed(entry);
    if (!entry.empty() && entry.front() == '#') entry.remove_prefix(1);
    return std::string(trimmed(addressPart(SharedString(entry)).view()));
}

bool SubscriberList::hasEntry(std::string_view address, bool marked) const {
    for (const std::string& entry : listEntries(list_.view())) {
        if (isMarked(entry) == marked && sameAddress(entryAddress(entry), address)) return true;
    }
    return false;
}

bool SubscriberList::contains(std::string_view address) const {
    return hasEntry(address, false);
}

bool SubscriberList::containsMarked(std::string_view address) const {
    return hasEntry(address, true);
}

bool SubscriberList::replace(std::string_view address, bool marked, std::string_view replacement) {
    std::string result;
    bool changed = false;
    for (const std::string& entry : listEntries(list_.view())) {
        if (!result.empty()) result += ',';
        if (isMarked(entry) == marked && sameAddress(entryAddress(entry), address)) {
            result += replacement;
            changed = true;
        } else {
            result += entry;
        }
    }
    // Stored after the loop and only on a change, so a miss leaves the caller's text untouched.
    if (changed) list_ = SharedString(result);
    return changed;
}

void SubscriberList::append(std::string_view address) {
    if (!list_.empty()) list_ += ",";
    list_ += SharedString(address);
}

SharedString SubscriberList::recipients() const {
    std::string result;
    for (const std::string& entry : listEntries(list_.view())) {
        if (isMarked(entry) || trimmed(entry).empty()) continue;
        if (!result.empty()) result += ',';
        // Added whole, with any display name.
        result += entry;
    }
    return SharedString(result);
}

}  // namespace vandra
