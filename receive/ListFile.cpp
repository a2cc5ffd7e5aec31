#include "receive/ListFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>

#include "base/WriteAll.h"

namespace vandra {

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// For the list "A, B" c,,d the quote closes at 5, so the comma looked for from 6 on is the one at
// 8 and the first entry is "A, B" c; the empty part at 9 is dropped and d is the last entry. A
// quote that is never closed takes the rest of the list.
std::vector<std::string> listEntries(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t search = at;
        if (at < list.size() && list[at] == '"') {
            const std::size_t close = list.find('"', at + 1);
            search = close == std::string_view::npos ? list.size() : close + 1;
        }
        std::size_t comma = list.find(',', search);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > at) entries.emplace_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return entries;
}

int writeListFile(const SharedString& list, const SharedString& fileName, std::ostream& errors) {
    const std::string target = fileName.str();
    std::string temporary = directoryOf(target) + "/.list.XXXXXX";
    const auto failed = [&](const char* step, int error) {
        errors << "Could not write list file '" << target << "': " << step << ": "
               << std::strerror(error) << std::endl;
        return 0;
    };
    // mkstemp puts the real name into temporary, which the rename and the unlink use, and creates
    // the file with mode 0600, hence the fchmod below.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return failed("temporary file", errno);

    std::string text;
    for (const std::string& entry : listEntries(list.view())) {
        text += entry;
        text += '\n';
    }
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    int error = 0;
    // A write that returns 0 may leave errno at 0, which would pass for success; EIO stands in.
    if (!writeAll(descriptor, text)) error = errno ? errno : EIO;
    if (error == 0 && existed) {
        if (::fchmod(descriptor, old.st_mode & 07777) != 0) error = errno;
        // Only root may give the file back to its owner; others keep theirs.
        if (error == 0 && ::geteuid() == 0) (void)!::fchown(descriptor, old.st_uid, old.st_gid);
    } else if (error == 0) {
        // umask gives the current mask only while setting another, so the old one is put back at
        // once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(descriptor, 0666 & ~mask) != 0) error = errno;
    }
    // The data goes to disk before the rename; otherwise a crash could leave the list's name on an
    // incomplete file.
    if (error == 0 && ::fsync(descriptor) != 0) error = errno;
    if (::close(descriptor) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failed("replacing it", error);
    }
    return 1;
}

ListFileLock::~ListFileLock() {
    release();
}

void ListFileLock::release() {
    if (descriptor_ < 0) return;
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
}

int ListFileLock::acquire(const SharedString& listFile, int waitSeconds, std::ostream& errors) {
    release();
    const std::string path = listFile.str() + ".lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        errors << "Could not lock list file '" << listFile << "': " << std::strerror(errno)
               << std::endl;
        return 0;
    }
    // Polled rather than blocking, so the wait has an end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            descriptor_ = descriptor;
            return 1;
        }
        const int error = errno;
        // The lock is tried before the time is checked, so a wait of 0 still makes one attempt.
        if ((error != EWOULDBLOCK && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            errors << "Could not lock list file '" << listFile << "': "
                   << (error == EWOULDBLOCK ? "another run holds it" : std::strerror(error))
                   << std::endl;
            ::close(descriptor);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace vandra
