// CleanupList: the run's temporary files, removed when a signal ends the run.
//
// add records a path (at most kPathLimit bytes) in one of kSlots slots and
// returns the slot, or -1 when the path is too long or every slot is taken
// (the file is then only removed by its owner, as before); remove frees the
// slot again (a slot of -1 is ignored). Entry does both for one file (RAII).
// installSignalHandlers makes SIGTERM, SIGINT and SIGHUP remove every
// recorded file and end the process with 128 + the signal's number. The
// handler does only async-signal-safe work (unlink, _exit) on slots that are
// published with atomic stores, so a signal between a slot's filling and its
// publication finds it empty. removeAll is the handler's removal, for tests.
#pragma once

#include <string>

namespace vandra {

class CleanupList {
public:
    static constexpr int kSlots = 32;
    static constexpr std::size_t kPathLimit = 4095;

    static int add(const std::string& path);
    static void remove(int slot);
    static void removeAll();
    static void installSignalHandlers();

    class Entry {
    public:
        explicit Entry(const std::string& path) : slot_(add(path)) {}
        ~Entry() { remove(slot_); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The file has its final name or is gone: nothing is left to remove.
        void release() {
            remove(slot_);
            slot_ = -1;
        }

    private:
        int slot_;
    };
};

}  // namespace vandra
