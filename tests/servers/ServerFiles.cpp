/*
 * Fills in text templates and puts files and directories on disk with the mode, owner and time
 * stamp that a server run under another user needs. makeDirectory() creates a directory, sets its
 * mode and then passes it to chown(), which turns names into ids through lookupIds(). Failures
 * come back as false with a text naming the user, group or path concerned. No state is kept
 * between calls.
 */
#include "ServerFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vandra::test {

namespace {

// The group is looked up after the user, so a named group replaces the user's primary one. With a
// group alone, uid stays 0, which is root.
bool lookupIds(const std::string& user, const std::string& group, uid_t& uid, gid_t& gid,
               std::string& error) {
    uid = 0;
    gid = 0;
    if (!user.empty()) {
        const passwd* entry = ::getpwnam(user.c_str());
        if (!entry) {
            error = "no system user '" + user + "' (is the server's package installed?)";
            return false;
        }
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    if (!group.empty()) {
        const struct group* entry = ::getgrnam(group.c_str());
        if (!entry) {
            error = "no system group '" + group + "'";
            return false;
        }
        gid = entry->gr_gid;
    }
    return true;
}

}  // namespace

std::string ServerFiles::fill(std::string_view text,
                              const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // Inserted values are not scanned again, so a value that itself holds "{{X}}" stays literal.
    // With A=1, "x{{A}}y" has open 1 and close 4: "x" and "1" are appended and at moves to 6, the
    // "y".
    while (at < text.size()) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const auto value = values.find(std::string(text.substr(open + 2, close - open - 2)));
        if (value != values.end()) {
            out += value->second;
        } else {
            out.append(text.substr(open, close + 2 - open));
        }
        at = close + 2;
    }
    out.append(text.substr(at));
    return out;
}

bool ServerFiles::write(const std::filesystem::path& file, std::string_view content, mode_t mode,
                        std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // The stream is closed before this test so that a failed flush counts too. chmod then sets the
    // exact mode, which the umask would otherwise narrow.
    if (!out || ::chmod(file.c_str(), mode) != 0) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ServerFiles::backdate(const std::filesystem::path& file, std::string& error) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
        error = "cannot set the time of " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ServerFiles::makeDirectory(const std::filesystem::path& dir, const std::string& user,
                                const std::string& group, mode_t mode, std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(dir, failure);
    if (failure) {
        error = "cannot create " + dir.string() + ": " + failure.message();
        return false;
    }
    // Runs for a directory that already existed as well. Parents created on the way keep their
    // default mode.
    if (::chmod(dir.c_str(), mode) != 0) {
        error = "cannot chmod " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return chown(dir, user, group, error);
}

bool ServerFiles::chown(const std::filesystem::path& path, const std::string& user,
                        const std::string& group, std::string& error) {
    if (user.empty() && group.empty()) return true;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!lookupIds(user, group, uid, gid, error)) return false;
    // The leading :: selects the system call; without it the name would mean this member function.
    if (::chown(path.c_str(), uid, gid) != 0) {
        error = "cannot chown " + path.string() + " to " + user + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ServerFiles::reachableByAll(const std::filesystem::path& dir, std::string& error) {
    for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            error = at.string() +
                    " cannot be entered by other users; the servers' own users need to reach "
                    "their files (point TMPDIR at a directory such as /tmp)";
            return false;
        }
        // The root is its own parent, so an absolute path would loop here for ever; a relative one
        // ends when at becomes empty.
        if (at == at.parent_path()) break;
    }
    return true;
}

}  // namespace vandra::test
