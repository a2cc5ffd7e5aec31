// HeaderDictionary: every header line of one message, by lower-cased name.
//
// A name is the text of a header line before its first ":", lower-cased; the
// value is what follows the colon and its spaces, up to the line end. Entering
// a name that is already present replaces its value (the last line wins).
// Lookups ignore the case of the name asked for. Iteration runs in byte order
// of the lower-cased names.
//
// Limits: at most ParserLimits::kMaxHeaderFields names and kMaxHeaderBytes
// bytes of names and values; a new name beyond either is refused (enter
// returns 0), while a present name can still be replaced within the bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class HeaderDictionary {
public:
    using Map = std::map<std::string, SharedString, std::less<>>;

    // 1 when the entry was stored or replaced, 0 when a limit refused it.
    int enter(std::string_view name, const SharedString& value);
    // Enters one header line ("Name: value" with or without its line end).
    // 0 for a line without a colon, or when a limit refused it.
    int enterLine(std::string_view line);

    // The value of a name (any case), or the empty string when absent.
    SharedString find(std::string_view name) const;
    bool contains(std::string_view name) const;

    int count() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    void clear();

    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }

private:
    static std::string lowered(std::string_view name);

    Map entries_;
    long long bytes_ = 0;
};

}  // namespace vandra
