// CleanupList: the run's temporary files, removed when a signal ends the run,
// and the files it is appending to, cut back to where the append began.
//
// add records a path (at most kPathLimit bytes) in one of kSlots slots and
// returns the slot, or -1 when the path is too long or every slot is taken
// (the file is then only removed by its owner, as before); addTruncation
// records an open file and the length to cut it back to the same way;
// remove frees the slot again (a slot of -1 is ignored). Entry does both for
// one file (RAII). installSignalHandlers makes SIGTERM, SIGINT and SIGHUP
// remove every recorded file, cut back every recorded append and end the
// process with 128 + the signal's number. The handler does only
// async-signal-safe work (unlink, ftruncate, _exit) on slots that are
// published with atomic stores, so a signal between a slot's filling and its
// publication finds it empty. removeAll is the handler's work, for tests.
#pragma once

#include <string>

namespace vandra {

class CleanupList {
public:
    static constexpr int kSlots = 32;
    static constexpr std::size_t kPathLimit = 4095;

    static int add(const std::string& path);
    // The owner frees the slot before it closes the descriptor, whose number
    // may then be given to another file.
    static int addTruncation(int descriptor, long long length);
    static void remove(int slot);
    static void removeAll();
    static void installSignalHandlers();

    class Entry {
    public:
        explicit Entry(const std::string& path) : slot_(add(path)) {}
        Entry(int descriptor, long long length) : slot_(addTruncation(descriptor, length)) {}
        ~Entry() { remove(slot_); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The file has its final name or is gone (the append is whole or
        // closed): nothing is left to do.
        void release() {
            remove(slot_);
            slot_ = -1;
        }

    private:
        int slot_;
    };
};

}  // namespace vandra
