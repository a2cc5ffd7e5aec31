/*
 * Stores header fields under lowercased names, so lookups ignore case, and keeps their number and
 * total size within ParserLimits. bytes_ is the sum of key and value lengths; enter checks the
 * grown sum before changing anything, so a refused field leaves the dictionary as it was.
 */
#include "read/HeaderDictionary.h"

#include <cctype>

#include "read/ParserLimits.h"

namespace vandra {

std::string HeaderDictionary::lowered(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

int HeaderDictionary::enter(std::string_view name, const SharedString& value) {
    std::string key = lowered(name);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // A repeated name replaces the old value, and its key is already counted: with bytes_ 100,
        // a value of 20 replaced by one of 30 gives 110.
        const long long grown = bytes_ - found->second.length() + value.length();
        if (grown > ParserLimits::kMaxHeaderBytes) return 0;
        bytes_ = grown;
        found->second = value;
        return 1;
    }
    const long long grown = bytes_ + static_cast<long long>(key.size()) + value.length();
    if (count() >= ParserLimits::kMaxHeaderFields || grown > ParserLimits::kMaxHeaderBytes) {
        return 0;
    }
    bytes_ = grown;
    entries_.emplace(std::move(key), value);
    return 1;
}

int HeaderDictionary::enterLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 0;
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    std::size_t stop = start;
    while (stop < line.size() && line[stop] != '\r' && line[stop] != '\n') ++stop;
    return enter(line.substr(0, colon), SharedString(line.substr(start, stop - start)));
}

// A missing field and an empty value can look the same here; contains tells them apart.
SharedString HeaderDictionary::find(std::string_view name) const {
    auto found = entries_.find(lowered(name));
    return found == entries_.end() ? SharedString() : found->second;
}

bool HeaderDictionary::contains(std::string_view name) const {
    return entries_.find(lowered(name)) != entries_.end();
}

void HeaderDictionary::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace vandra
