#include "receive/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/CleanupList.h"
#include "base/WriteAll.h"

namespace vandra {

AppendFile::~AppendFile() {
    if (handle_ >= 0) rollback();
}

bool AppendFile::open(const SharedString& path) {
    const std::string name = path.str();
    handle_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (handle_ < 0 && errno == ENOENT) {
        handle_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created_ = handle_ >= 0;
    }
    if (handle_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(handle_, &info) != 0) {
        error_ = errno;
        ::close(handle_);
        handle_ = -1;
        return false;
    }
    start_ = info.st_size;
    // A signal that ends the run part-way cuts the file back as well.
    cleanupSlot_ = CleanupList::addTruncation(handle_, start_);
    const std::size_t slash = name.rfind('/');
    directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    buffer_.reserve(kBlock);
    return true;
}

void AppendFile::put(std::string_view text) {
    if (handle_ < 0 || error_ != 0) return;
    if (buffer_.size() + text.size() > kBlock && !flushBuffer()) return;
    buffer_.append(text);
}

bool AppendFile::flushBuffer() {
    if (!writeAll(handle_, buffer_)) {
        error_ = errno;
        return false;
    }
    buffer_.clear();
    return true;
}

Result AppendFile::commit(bool sync) {
    const auto failed = [this] {
        return Result::failure(Result::Kind::local, "appending to the file", {}, error_);
    };
    if (handle_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return failed();
    }
    if (error_ == 0) flushBuffer();
    if (sync && error_ == 0 && ::fsync(handle_) != 0) error_ = errno;
    if (sync && error_ == 0 && created_) {
        // A new file's name is on disk only once its folder is.
        const int folder = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0) error_ = errno;
        if (folder >= 0) ::close(folder);
    }
    if (error_ != 0) {
        rollback();
        return failed();
    }
    const int closed = close();
    if (closed != 0) {
        error_ = closed;
        return failed();
    }
    // Without sync nothing rests on the append yet: the server keeps its copy.
    return Result::committed(sync ? Result::Commit::fileSynced : Result::Commit::nothingToDo);
}

int AppendFile::close() {
    CleanupList::remove(cleanupSlot_);
    cleanupSlot_ = -1;
    const int closed = ::close(handle_);
    handle_ = -1;
    return closed == 0 ? 0 : errno;
}

bool AppendFile::rollback() {
    if (handle_ < 0) return false;
    buffer_.clear();
    const bool cut = ::ftruncate(handle_, static_cast<off_t>(start_)) == 0;
    close();
    if (error_ == 0) error_ = EIO;
    return cut;
}

}  // namespace vandra
