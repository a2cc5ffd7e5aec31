// The alias table: addresses replaced by other addresses, read from an alias file.
//
// File: one "key: value" a line. Lines that begin with "#" or a backslash are
// comments. The key runs to the first colon; after the colon and any white space
// the value runs to the first "#", tab, carriage return or line end, so a "#"
// starts a trailing comment and the blanks before it belong to the value. A line
// without a colon, with nothing before it or with no value is skipped.
//
// lookupAlias compares the key's address part (and display name) with the
// address's, ignoring case: a key with a bare address replaces that address
// whatever its display name (a later such key overriding an earlier one, except
// that for an address without a display name the first match wins); a key with a
// display name replaces only that exact pair and ends the search. It returns the
// value, or the address itself (trailing blanks, then tabs removed).
//
// expandAliases splits a list at commas and semicolons and looks every entry up
// once, joining the results with commas and leaving out empty entries. A value is
// never looked up again, so keys that name each other, or themselves, are replaced
// one step and cannot make the expansion loop.
//
// Both set replaced to true when a key matched and never clear it. Limits: a line
// of the file is cut at 255 characters (the rest of it is dropped) and at a NUL.
#pragma once

#include <vector>

#include "settings/Settings.h"
#include "base/SharedString.h"

namespace vandra {

inline constexpr int kAliasLineLimit = 255;

// Appends the file's entries, in file order; returns how many were added (0 also
// when the name is empty or the file cannot be read).
int readAliasFile(const SharedString& fileName, std::vector<SharedString>& names,
                  std::vector<SharedString>& values);

SharedString lookupAlias(const SharedString& address, bool& replaced,
                         const std::vector<SharedString>& names,
                         const std::vector<SharedString>& values);
SharedString expandAliases(const SharedString& list, bool& replaced,
                           const std::vector<SharedString>& names,
                           const std::vector<SharedString>& values);

// The same on the tables that the settings of the cycle hold.
inline int readAliasFile(Settings& settings) {
    return readAliasFile(settings.aliasFile, settings.aliasNames, settings.aliasValues);
}
inline SharedString lookupAlias(const SharedString& address, bool& replaced,
                                const Settings& settings) {
    return lookupAlias(address, replaced, settings.aliasNames, settings.aliasValues);
}
inline SharedString expandAliases(const SharedString& list, bool& replaced,
                                  const Settings& settings) {
    return expandAliases(list, replaced, settings.aliasNames, settings.aliasValues);
}

}  // namespace vandra
