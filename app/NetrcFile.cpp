/*
 * Finds a login's password in netrc text and puts it into the run's settings when the user gave
 * none. supplyPassword decides whether a lookup is wanted, userFile builds the path, findPassword
 * opens and checks the file, and passwordIn searches its text. The search pulls one word at a time
 * from Words, which hides quoting, comments and macros, and gathers login and password until the
 * next machine or default word closes the entry. The caller's password is written just on success,
 * so a failed lookup leaves it as it was.
 */
#include "app/NetrcFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "settings/Settings.h"

namespace vandra {

namespace {

// The comma counts too, so an unquoted password a,b is read as a and the leftover b is passed over
// as an unknown word; such a password has to be quoted or escaped.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

// The sizes are compared first because strncasecmp looks at no more than a.size() characters:
// without that, host "mail" would match "mail.example".
bool sameHost(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Walks the words of a netrc text.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}

    // The next word into word; false at the end of the text.
    bool next(std::string& word) {
        // Loops because a comment may be followed by blanks and further comments before a word
        // comes. The '#' is tested just where a word begins, so "ab#c" stays one word.
        for (;;) {
            while (at_ < text_.size() && isSeparator(text_[at_])) ++at_;
            if (at_ >= text_.size()) return false;
            if (text_[at_] != '#') break;
            skipLine();
        }
        word.clear();
        const bool quoted = text_[at_] == '"';
        if (quoted) ++at_;
        // A quoted word ends at its closing quote and may hold separators; a plain one ends at a
        // separator, and a quote inside it is an ordinary character. A missing closing quote lets
        // the word run to the end of the text.
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (quoted ? c == '"' : isSeparator(c)) break;
            if (c == '\\' && at_ + 1 < text_.size()) c = text_[++at_];
            // Characters past the limit are dropped but still consumed, so the next call starts at
            // a new word and not in the middle of this one.
            if (word.size() < NetrcFile::kWordLimit) word += c;
            ++at_;
        }
        if (quoted && at_ < text_.size()) ++at_;  // the closing quote
        return true;
    }

    // A macro's body: the rest of this line and the lines up to an empty one.
    void skipMacro() {
        // The rest of the macdef line holds the macro's name, which goes with it. The body must be
        // passed over by lines, since its words could include login or password.
        skipLine();
        while (at_ < text_.size()) {
            const std::size_t end = text_.find('\n', at_);
            std::string_view line = text_.substr(
                at_, end == std::string_view::npos ? std::string_view::npos : end - at_);
            // With CRLF line ends an empty line still holds a '\r'; without this cut the macro
            // would never end there and would swallow the entries after it.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            at_ = end == std::string_view::npos ? text_.size() : end + 1;
            if (line.empty()) return;
        }
    }

private:
    void skipLine() {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

NetrcFile::NetrcFile(std::string path) : path_(std::move(path)) {}

std::string NetrcFile::userFile() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        // The effective user is asked for, the same identity that findPassword later compares with
        // the file's owner.
        const passwd* entry = getpwuid(geteuid());
        if (entry == nullptr || entry->pw_dir == nullptr) return std::string();
        home = entry->pw_dir;
    }
    std::string path(home);
    if (path.empty() || path.back() != '/') path += '/';
    return path + ".netrc";
}

bool NetrcFile::passwordIn(std::string_view text, std::string_view host, std::string_view login,
                           std::string& password) {
    // One entry at a time: whether it applies, and what it holds.
    enum class Entry { none, other, machine, fallback };
    Entry entry = Entry::none;
    std::string entryLogin, entryPassword, fallbackPassword;
    bool hasLogin = false, hasPassword = false, fallbackFound = false;

    // Closes the entry read so far; true means a matching machine entry, whose password is left in
    // entryPassword for the caller. A matching default is just remembered, the first one winning,
    // because a machine entry further down goes before it. Words that came before the first
    // machine or default are dropped here too.
    auto endEntry = [&]() {
        if (hasLogin && hasPassword && entryLogin == login) {
            if (entry == Entry::machine) return true;
            if (entry == Entry::fallback && !fallbackFound) {
                fallbackPassword = entryPassword;
                fallbackFound = true;
            }
        }
        entryLogin.clear();
        entryPassword.clear();
        hasLogin = hasPassword = false;
        return false;
    };

    Words words(text);
    std::string word;
    while (words.next(word)) {
        if (word == "machine" || word == "default") {
            if (endEntry()) {
                password = entryPassword;
                return true;
            }
            if (word == "default") {
                entry = Entry::fallback;
                continue;
            }
            // Running out of words leaves the loop, not the method: the check after it still
            // closes the last entry, which no further keyword ends.
            if (!words.next(word)) break;
            entry = sameHost(word, host) ? Entry::machine : Entry::other;
        } else if (word == "login") {
            if (!words.next(entryLogin)) break;
            hasLogin = true;
        } else if (word == "password") {
            if (!words.next(entryPassword)) break;
            hasPassword = true;
        } else if (word == "account") {
            if (!words.next(word)) break;
        } else if (word == "macdef") {
            words.skipMacro();
        }
    }
    if (endEntry()) {
        password = entryPassword;
        return true;
    }
    if (!fallbackFound) return false;
    password = fallbackPassword;
    return true;
}

int NetrcFile::findPassword(std::string_view host, std::string_view login, std::string& password,
                            std::ostream& warnings) const {
    if (path_.empty()) return 0;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer. The checks
    // below use the descriptor, so they judge the very file that is then read, even if the path is
    // replaced meanwhile.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        warnings << "WARNING: could not read '" << path_ << "': " << std::strerror(errno)
                 << std::endl;
        return -1;
    }
    struct stat info;
    const char* refusal = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = "it is not a regular file";
    } else if (info.st_uid != geteuid()) {
        // The tests form a chain, so one refusal is reported at most. Mode 0640 leaves 0040 after
        // the mask and is refused; 0600 leaves 0 and passes.
        refusal = "it belongs to another user";
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refusal = "others can read or change it (chmod 600 it)";
    } else if (info.st_size > kSizeLimit) {
        refusal = "it is larger than 1 MiB";
    }
    std::string text;
    if (refusal == nullptr) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t have = 0;
        // A read may return fewer bytes than asked for, or be interrupted by a signal, so it
        // repeats until the size from fstat is reached. If the file has shrunk since, the resize
        // below drops the unfilled tail.
        while (have < text.size()) {
            const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        text.resize(have);
    }
    ::close(fd);
    if (refusal != nullptr) {
        warnings << "WARNING: '" << path_ << "' not used: " << refusal << std::endl;
        return -1;
    }
    return passwordIn(text, host, login, password) ? 1 : 0;
}

void NetrcFile::supplyPassword(Settings& settings, const SharedString& host,
                               std::ostream& warnings) {
    // The web mail runs for strangers: the server account's file is not theirs.
    if (settings.cgi || settings.auth || settings.preauth) return;
    // A password already given goes before the file, and without a user or a host there is nothing
    // to match an entry with.
    if (settings.user.empty() || !settings.password.empty() || host.empty()) return;
    std::string password;
    if (NetrcFile(userFile()).findPassword(host.view(), settings.user.view(), password, warnings) ==
        1) {
        settings.password = SharedString(password);
    }
}

}  // namespace vandra
