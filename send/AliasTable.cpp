/*
 * Loads address replacements into two parallel vectors and applies them to single addresses or
 * whole lists. readAliasFile appends a key and its value at the same index, lookupAlias walks
 * those pairs in order, and expandAliases cuts a list into entries and passes each through
 * lookupAlias. File order therefore matters, and a second file read into the same vectors extends
 * the table rather than replacing it.
 */
#include "send/AliasTable.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "send/MailAddress.h"

namespace vandra {

namespace {

using std::string_view;

// Splits "key: value # comment"; false when the line holds no sound entry.
bool splitEntry(string_view line, string_view& key, string_view& value) {
    const size_t colon = line.find(':');
    if (colon == string_view::npos || colon == 0) return false;
    key = line.substr(0, colon);
    size_t start = colon + 1;
    while (start < line.size() && Text::isSpace(line[start])) ++start;
    const size_t end = line.find_first_of("#\t\r\n", start);
    value = line.substr(start, (end == string_view::npos ? line.size() : end) - start);
    return !value.empty();
}

}  // namespace

int readAliasFile(const SharedString& fileName, std::vector<SharedString>& names,
                  std::vector<SharedString>& values) {
    if (fileName.empty()) return 0;
    std::ifstream in(fileName.str(), std::ios::binary);
    if (!in) return 0;
    int added = 0;
    std::string line;
    while (Text::readCutLine(in, line, kAliasLineLimit)) {
        if (!line.empty() && (line[0] == '#' || line[0] == '\\')) continue;
        string_view key;
        string_view value;
        if (!splitEntry(line, key, value)) continue;
        names.emplace_back(key);
        values.emplace_back(value);
        ++added;
    }
    return added;
}

SharedString lookupAlias(const SharedString& address, bool& replaced,
                         const std::vector<SharedString>& names,
                         const std::vector<SharedString>& values) {
    SharedString a = address;
    a.trimRight(' ').trimRight('\t');
    const SharedString name = displayName(a);
    const SharedString bare = addressPart(a);
    SharedString result = a;
    // Pairs go by index, so a surplus in the longer vector is ignored.
    const size_t count = std::min(names.size(), values.size());
    for (size_t i = 0; i < count; ++i) {
        const SharedString keyName = displayName(names[i]);
        const SharedString keyBare = addressPart(names[i]);
        if (!Text::equalsNoCase(keyBare.view(), bare.view())) continue;
        if (keyName.empty()) {
            result = values[i];
            replaced = true;
        }
        // A key with a display name matches only that name; a bare key also
        // ends the search here when the address itself has no display name.
        if (Text::equalsNoCase(name.view(), keyName.view())) {
            result = values[i];
            replaced = true;
            break;
        }
    }
    return result;
}

SharedString expandAliases(const SharedString& list, bool& replaced,
                           const std::vector<SharedString>& names,
                           const std::vector<SharedString>& values) {
    const string_view text = list.view();
    std::string result;
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further separator, end is the text's size; pos then passes it and the loop
        // ends.
        const size_t end = std::min(text.find_first_of(",;", pos), text.size());
        string_view entry = text.substr(pos, end - pos);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (!entry.empty()) {
            if (!first) result += ',';
            first = false;
            // The value is added whole, so one that itself holds commas contributes several
            // addresses.
            result += lookupAlias(SharedString(entry), replaced, names, values).view();
        }
        pos = end + 1;
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    return SharedString(result);
}

}  // namespace vandra
