#include "base/CleanupList.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vandra {

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    // A descriptor of -1 means the path is removed; else the file is cut.
    int descriptor = -1;
    long long length = 0;
    char path[CleanupList::kPathLimit + 1] = {};
};

Slot slots[CleanupList::kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// A free slot, marked as being filled, or -1.
int claimSlot() {
    for (int index = 0; index < CleanupList::kSlots; ++index) {
        int expected = kFree;
        if (slots[index].state.compare_exchange_strong(expected, kFilling)) return index;
    }
    return -1;
}

extern "C" void removeAndExit(int signal) {
    CleanupList::removeAll();
    ::_exit(128 + signal);
}

}  // namespace

int CleanupList::add(const std::string& path) {
    if (path.empty() || path.size() > kPathLimit || path.find('\0') != std::string::npos) return -1;
    const int index = claimSlot();
    if (index < 0) return -1;
    slots[index].descriptor = -1;
    std::memcpy(slots[index].path, path.c_str(), path.size() + 1);
    slots[index].state.store(kArmed);
    return index;
}

int CleanupList::addTruncation(int descriptor, long long length) {
    if (descriptor < 0 || length < 0) return -1;
    const int index = claimSlot();
    if (index < 0) return -1;
    slots[index].descriptor = descriptor;
    slots[index].length = length;
    slots[index].state.store(kArmed);
    return index;
}

void CleanupList::remove(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    slots[slot].state.store(kFree);
}

void CleanupList::removeAll() {
    for (Slot& slot : slots) {
        if (slot.state.load() != kArmed) continue;
        if (slot.descriptor >= 0) {
            ::ftruncate(slot.descriptor, static_cast<off_t>(slot.length));
        } else {
            ::unlink(slot.path);
        }
    }
}

void CleanupList::installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = removeAndExit;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the run.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace vandra
