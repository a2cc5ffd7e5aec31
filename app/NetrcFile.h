// NetrcFile: passwords from the user's ~/.netrc, so that they need not stand on
// the command line (where every user of the machine can read them).
//
// The file is a list of words separated by blanks, tabs, line ends or commas:
//   machine <host>  begins the entry of a host (compared without case)
//   default         begins the entry for any host; read after every machine
//   login <name>    the entry's user name (compared exactly)
//   password <text> the entry's password
//   account <text>  read and not used
//   macdef <name>   a macro: the lines after it, up to an empty line, are skipped
// A word may be quoted ("two words"); a backslash takes the next character as
// it is. A word beginning with '#' starts a comment up to the end of its line.
//
// findPassword gives the password of the first machine entry for the host
// whose login is the user; when there is none, that of the default entry with
// that login. An entry without a login is never used: it cannot say whose
// password it holds.
//
// The file is refused, with one warning line, when others may read or write
// it (any group or other permission bit), when it belongs to someone else, or
// when it is larger than kSizeLimit; a missing file is no error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class Settings;

class NetrcFile {
public:
    static constexpr long kSizeLimit = 1 << 20;
    // A longer word is cut here; no real host, login or password is as long.
    static constexpr std::size_t kWordLimit = 4096;

    explicit NetrcFile(std::string path);

    // $HOME/.netrc, or in the home directory of the passwd entry when HOME is
    // unset; empty when neither is known.
    static std::string userFile();

    // 1 and the password when found; 0 when the file is missing or has no
    // entry for host and login; -1 when the file is refused or unreadable
    // (the reason written to warnings).
    int findPassword(std::string_view host, std::string_view login, std::string& password,
                     std::ostream& warnings) const;

    // The search itself, over the file's text.
    static bool passwordIn(std::string_view text, std::string_view host, std::string_view login,
                           std::string& password);

    // With "-user:" and no password in a console run, the password of host
    // from the user's ~/.netrc becomes settings.password; otherwise nothing
    // changes.
    static void supplyPassword(Settings& settings, const SharedString& host,
                               std::ostream& warnings);

private:
    std::string path_;
};

}  // namespace vandra
