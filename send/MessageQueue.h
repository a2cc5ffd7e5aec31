// MessageQueue: the folder of the send queue ("-queue:DIR").
//
// Entries (see QueueEntry) are files named by this program alone: the time
// in microseconds since the epoch, twenty digits, then "-" and eight random
// hex digits, then ".msg"; so the names sort oldest first. Nothing from a
// mail goes into a name.
//
// begin writes a new entry under a hidden name (".new-" and the entry's
// name) and returns it; keep fsyncs it, renames it into place and fsyncs
// the folder, so that an entry that shows under its name is whole on disk;
// drop removes a begun entry that is no longer needed. entries lists the
// names in the folder, oldest first (hidden files, the lock and the failed/
// folder are no entries). remove deletes a sent entry and fsyncs the folder.
// setAside moves an entry into the failed/ subfolder (made when needed).
//
// Results: begin, keep, remove and setAside return a Result: keep, remove
// and setAside succeed only once the file and its folder are synced
// (fileSynced), begin once the whole entry is written (readToSize); a
// failure is local, its step saying what could not be done and its line the
// errno in words, and why() is its text. The folder is made (mode 0700)
// when it does not exist.
//
// Lock keeps two flushes apart: an flock on the file ".lock" in the folder,
// taken without waiting and let go when the Lock ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "read/ContentBuffer.h"

namespace vandra {

class MessageQueue {
public:
    static constexpr const char* kFailedFolder = "failed";
    static constexpr const char* kLockName = ".lock";

    explicit MessageQueue(std::string folder) : folder_(std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    std::string pathOf(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& why() const { return why_; }

    // Writes header and message under a hidden name; name gets the entry's name.
    Result begin(std::string_view header, const ContentBuffer& message, std::string& name);
    // The hidden file of a begun entry (to send from before it is kept).
    std::string pendingPath(const std::string& name) const;
    Result keep(const std::string& name);
    void drop(const std::string& name);

    std::vector<std::string> entries() const;
    Result remove(const std::string& name);
    Result setAside(const std::string& name);

    class Lock {
    public:
        explicit Lock(const MessageQueue& queue);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool held() const { return handle_ >= 0 && held_; }
        // The errno when the lock could not be had for another reason than
        // another holder (0 when it is simply taken).
        int error() const { return error_; }

    private:
        int handle_ = -1;
        bool held_ = false;
        int error_ = 0;
    };

private:
    // The failure of what with the errno of now; why() says it.
    Result fail(const std::string& what);
    Result makeFolder(const std::string& path);
    Result syncFolder(const std::string& path);
    std::string newName() const;

    std::string folder_;
    std::string why_;
};

}  // namespace vandra
