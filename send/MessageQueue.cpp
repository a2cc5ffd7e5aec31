#include "send/MessageQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace vandra {

namespace {

constexpr const char* kPendingPrefix = ".new-";

bool writeAll(int handle, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(handle, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An entry's name: 20 digits, "-", 8 hex digits, ".msg".
bool isEntryName(std::string_view name) {
    if (name.size() != 33 || name.substr(29) != ".msg" || name[20] != '-') return false;
    for (std::size_t i = 0; i < 29; ++i) {
        if (i == 20) continue;
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        if (i < 20 ? !digit : !(digit || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

Result MessageQueue::fail(const std::string& what) {
    const int error = errno;
    Result failure = Result::failure(Result::Kind::local, what, std::strerror(error), error);
    why_ = failure.text();
    return failure;
}

Result MessageQueue::makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return Result::committed(Result::Commit::nothingToDo);
    return fail("could not make the folder " + path);
}

Result MessageQueue::syncFolder(const std::string& path) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return fail("could not open the folder " + path);
    if (::fsync(handle) != 0) {
        Result failure = fail("could not sync the folder " + path);
        ::close(handle);
        return failure;
    }
    ::close(handle);
    return Result::committed(Result::Commit::fileSynced);
}

std::string MessageQueue::newName() const {
    static std::random_device device;
    static std::mt19937 generator(device());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    char name[40];
    std::snprintf(name, sizeof name, "%020lld-%08x.msg", static_cast<long long>(micros),
                  static_cast<unsigned>(generator()));
    return name;
}

std::string MessageQueue::pendingPath(const std::string& name) const {
    return pathOf(kPendingPrefix + name);
}

Result MessageQueue::begin(std::string_view header, const ContentBuffer& message,
                           std::string& name) {
    if (Result made = makeFolder(folder_); made.failed()) return made;
    int handle = -1;
    for (int attempt = 0; attempt < 8 && handle < 0; ++attempt) {
        name = newName();
        if (std::filesystem::exists(pathOf(name))) continue;
        handle = ::open(pendingPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle < 0 && errno != EEXIST) return fail("could not write into " + folder_);
    }
    if (handle < 0) return fail("could not find a free name in " + folder_);
    bool written = writeAll(handle, header);
    if (written) {
        written = message.forEachPiece([handle](std::string_view piece) {
            return writeAll(handle, piece);
        }) && !message.failed();
    }
    if (!written) {
        const int error = message.failed() ? message.error() : errno;
        ::close(handle);
        ::unlink(pendingPath(name).c_str());
        errno = error;
        return fail("could not write the entry " + name);
    }
    if (::close(handle) != 0) {
        const int error = errno;
        ::unlink(pendingPath(name).c_str());
        errno = error;
        return fail("could not write the entry " + name);
    }
    // Whole, but not yet safe: keep makes it so.
    return Result::committed(Result::Commit::readToSize);
}

Result MessageQueue::keep(const std::string& name) {
    const std::string pending = pendingPath(name);
    const int handle = ::open(pending.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return fail("could not open the entry " + name);
    if (::fsync(handle) != 0) {
        const int error = errno;
        ::close(handle);
        errno = error;
        return fail("could not sync the entry " + name);
    }
    ::close(handle);
    if (::rename(pending.c_str(), pathOf(name).c_str()) != 0)
        return fail("could not put the entry " + name + " in place");
    // The entry shows under its name only once the folder says so on disk.
    return syncFolder(folder_);
}

void MessageQueue::drop(const std::string& name) {
    ::unlink(pendingPath(name).c_str());
}

std::vector<std::string> MessageQueue::entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = item.path().filename().string();
        if (isEntryName(name) && item.is_regular_file(error)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Result MessageQueue::remove(const std::string& name) {
    if (::unlink(pathOf(name).c_str()) != 0) return fail("could not remove the entry " + name);
    return syncFolder(folder_);
}

Result MessageQueue::setAside(const std::string& name) {
    const std::string failed = pathOf(kFailedFolder);
    if (Result made = makeFolder(failed); made.failed()) return made;
    if (::rename(pathOf(name).c_str(), (failed + "/" + name).c_str()) != 0)
        return fail("could not move the entry " + name + " aside");
    if (Result synced = syncFolder(failed); synced.failed()) return synced;
    return syncFolder(folder_);
}

MessageQueue::Lock::Lock(const MessageQueue& queue) {
    ::mkdir(queue.folder().c_str(), 0700);
    handle_ = ::open(queue.pathOf(kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle_ < 0) {
        error_ = errno;
        return;
    }
    if (::flock(handle_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
    } else if (errno != EWOULDBLOCK) {
        error_ = errno;
    }
}

MessageQueue::Lock::~Lock() {
    if (handle_ >= 0) ::close(handle_);
}

}  // namespace vandra
