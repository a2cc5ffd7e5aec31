// PointerQueue<T>: a doubly linked list with push back and pop at both ends.
//
// Despite its name it holds the items themselves, by value, not pointers to
// them (a queue of std::unique_ptr<T> holds items that must not move), so
// emptying or destroying the queue releases them; nothing is freed by hand.
// Popping from an empty queue returns 0 and leaves the out item unchanged.
#pragma once

#include <list>
#include <utility>

namespace vandra {

template <typename T>
class QueueCursor;

template <typename T>
class PointerQueue {
public:
    PointerQueue() = default;
    virtual ~PointerQueue() = default;
    PointerQueue(const PointerQueue&) = delete;
    PointerQueue& operator=(const PointerQueue&) = delete;

    void pushBack(T item) { items_.push_back(std::move(item)); }

    // Returns 1 and moves the front item into out, or 0 when empty.
    int popFront(T& out) {
        if (items_.empty()) return 0;
        out = std::move(items_.front());
        items_.pop_front();
        return 1;
    }

    // Returns 1 and moves the back item into out, or 0 when empty.
    int popBack(T& out) {
        if (items_.empty()) return 0;
        out = std::move(items_.back());
        items_.pop_back();
        return 1;
    }

    void clear() { items_.clear(); }
    int count() const { return static_cast<int>(items_.size()); }

    // Read access for callers that only walk the items.
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

private:
    friend class QueueCursor<T>;
    std::list<T> items_;
};

}  // namespace vandra
