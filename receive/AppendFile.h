// AppendFile: one message appended to the end of a file, whole or not at all.
//
// open opens (or creates, mode 0666 less the umask) the file for appending
// and notes its length; put buffers text and writes it on in blocks of
// kBlock bytes, keeping the first failure; commit writes the rest and, with
// sync, syncs the file (and, when open created it, its folder), so that
// after its success (Result::Commit::fileSynced) it survives a crash. When
// the message could not be written whole (commit failed, or no commit
// before the end), the file is cut back to the length it had before the
// message, so that no cut message stays at its end for the next run to
// append after. open returns false and commit a local failure ("appending
// to the file", the errno) with error() telling why (an errno value); rollback is done by the
// destructor too, and by TERM, INT and HUP while the append is open (the run's cleanup list).
#pragma once

#include <string>
#include <string_view>

#include "base/Result.h"
#include "base/SharedString.h"

namespace vandra {

class AppendFile {
public:
    static constexpr std::size_t kBlock = 64 * 1024;

    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    [[nodiscard]] bool open(const SharedString& path);
    void put(std::string_view text);
    Result commit(bool sync = true);
    // Cuts the file back to where the message began: false when even that failed.
    bool rollback();
    int error() const { return error_; }

private:
    bool flushBuffer();

    // Frees the cleanup slot and closes the file (in that order): 0 or errno.
    int close();

    int handle_ = -1;
    int cleanupSlot_ = -1;
    long long start_ = 0;
    bool created_ = false;
    std::string directory_;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace vandra
