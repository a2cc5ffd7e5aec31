// CursoredQueue<T>: a PointerQueue that is also a cursor over itself, for an
// owner that both fills and walks one list. No list of the program is one at
// present (the IMAP reader's body parts are a plain PointerQueue, walked with
// iterators), so only its own test uses it.
#pragma once

#include "base/PointerQueue.h"
#include "base/QueueCursor.h"

namespace vandra {

template <typename T>
class CursoredQueue : public PointerQueue<T>, public QueueCursor<T> {
public:
    CursoredQueue() : QueueCursor<T>(static_cast<PointerQueue<T>&>(*this)) {}

    // Emptying the list also rewinds its cursor.
    void clear() {
        PointerQueue<T>::clear();
        QueueCursor<T>::rewind();
    }
};

}  // namespace vandra
