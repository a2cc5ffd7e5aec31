// QueueCursor<T>: walks a PointerQueue from its head.
//
// first() and next() hand out a pointer to the item (valid while the item stays
// queued) and return 1, or 0 at the end. A fresh or rewound cursor's next()
// yields the head, and so does the step after the end. Pushing at the back does not disturb a cursor; popping the
// item under the cursor does, so rewind after popping.
#pragma once

#include <iterator>
#include <list>

#include "base/PointerQueue.h"

namespace vandra {

template <typename T>
class QueueCursor {
public:
    explicit QueueCursor(PointerQueue<T>& queue) : queue_(&queue) {}
    virtual ~QueueCursor() = default;
    QueueCursor(const QueueCursor&) = delete;
    QueueCursor& operator=(const QueueCursor&) = delete;

    int first(T*& out) {
        rewind();
        return next(out);
    }

    // Steps to the following item, or to the head when there is no current one.
    // Stepping past the tail leaves no current item, so the step after that
    // starts again at the head.
    int next(T*& out) {
        auto& items = queue_->items_;
        auto it = positioned_ ? std::next(current_) : items.begin();
        if (it == items.end()) {
            positioned_ = false;
            return 0;
        }
        current_ = it;
        positioned_ = true;
        out = &*it;
        return 1;
    }

    void rewind() { positioned_ = false; }

private:
    PointerQueue<T>* queue_;
    typename std::list<T>::iterator current_{};
    bool positioned_ = false;
};

}  // namespace vandra
