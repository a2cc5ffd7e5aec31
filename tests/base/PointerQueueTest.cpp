/*
 * Checks a queue that gives up items at either end, and the cursors that walk it without removing
 * anything. QueueCursor steps through a queue it was given, while CursoredQueue is queue and
 * cursor in one and can be passed wherever a cursor is expected. Pops and steps return 1 or 0 and
 * hand over the item through a reference argument.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/CursoredQueue.h"
#include "base/PointerQueue.h"
#include "base/QueueCursor.h"

namespace vandra {
namespace {

// Takes the cursor by reference because walking moves it. The step that returns 0 ends the loop
// and also puts the cursor back before the head, so another walk begins at the front.
std::vector<int> walk(QueueCursor<int>& cursor) {
    std::vector<int> seen;
    int* item = nullptr;
    while (cursor.next(item)) seen.push_back(*item);
    return seen;
}

TEST(PointerQueueTest, PushBackPopsFromBothEnds) {
    PointerQueue<int> q;
    for (int i = 1; i <= 4; ++i) q.pushBack(i);
    EXPECT_EQ(q.count(), 4);

    int out = 0;
    EXPECT_EQ(q.popFront(out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(q.popBack(out), 1);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(q.count(), 2);
    EXPECT_EQ(q.popFront(out), 1);
    EXPECT_EQ(out, 2);
    // The last item is head and tail at once, so taking it from the back must leave both ends
    // empty.
    EXPECT_EQ(q.popBack(out), 1);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(q.count(), 0);
}

TEST(PointerQueueTest, PoppingAnEmptyQueueLeavesTheOutItemAlone) {
    PointerQueue<int> q;
    int out = 42;
    EXPECT_EQ(q.popFront(out), 0);
    EXPECT_EQ(q.popBack(out), 0);
    EXPECT_EQ(out, 42);

    q.pushBack(7);
    // A cleared queue has to behave like one that was never filled.
    q.clear();
    EXPECT_EQ(q.count(), 0);
    EXPECT_EQ(q.popFront(out), 0);
    EXPECT_EQ(out, 42);
}

TEST(PointerQueueTest, ReleasesItemsItStillHolds) {
    auto probe = std::make_shared<int>(0);
    {
        PointerQueue<std::shared_ptr<int>> q;
        q.pushBack(probe);
        q.pushBack(probe);
        // One reference is the test's own and two sit in the queue.
        EXPECT_EQ(probe.use_count(), 3);
        std::shared_ptr<int> out;
        q.popFront(out);
        EXPECT_EQ(probe.use_count(), 3);  // moved out, not copied
        out.reset();
        EXPECT_EQ(probe.use_count(), 2);
    }
    // The second item was never popped, so the queue's destructor has to release it.
    EXPECT_EQ(probe.use_count(), 1);

    // A unique_ptr cannot be copied, so this compiles only if items are moved in and out.
    PointerQueue<std::unique_ptr<int>> owned;
    owned.pushBack(std::make_unique<int>(5));
    std::unique_ptr<int> got;
    ASSERT_EQ(owned.popBack(got), 1);
    EXPECT_EQ(*got, 5);
}

TEST(QueueCursorTest, WalksFromTheHeadAndStartsOverAfterTheEnd) {
    PointerQueue<int> q;
    for (int i = 1; i <= 3; ++i) q.pushBack(i);
    QueueCursor<int> cursor(q);

    EXPECT_EQ(walk(cursor), (std::vector<int>{1, 2, 3}));
    // The step after the end has no current item, so it yields the head again.
    int* item = nullptr;
    ASSERT_EQ(cursor.next(item), 1);
    EXPECT_EQ(*item, 1);

    ASSERT_EQ(cursor.next(item), 1);
    EXPECT_EQ(*item, 2);
    ASSERT_EQ(cursor.first(item), 1);
    EXPECT_EQ(*item, 1);

    cursor.next(item);
    // Without the rewind the next step would go on to 2.
    cursor.rewind();
    ASSERT_EQ(cursor.next(item), 1);
    EXPECT_EQ(*item, 1);
}

TEST(QueueCursorTest, EmptyQueueAndItemsAddedWhileWalking) {
    PointerQueue<int> q;
    // The cursor is made while the queue is empty and must still find items pushed later.
    QueueCursor<int> cursor(q);
    int* item = nullptr;
    EXPECT_EQ(cursor.first(item), 0);
    EXPECT_EQ(cursor.next(item), 0);
    EXPECT_EQ(item, nullptr);

    q.pushBack(1);
    ASSERT_EQ(cursor.next(item), 1);
    q.pushBack(2);  // pushing at the back does not disturb the cursor
    ASSERT_EQ(cursor.next(item), 1);
    EXPECT_EQ(*item, 2);
    EXPECT_EQ(cursor.next(item), 0);

    // Items handed out are the queued ones, not copies.
    ASSERT_EQ(cursor.first(item), 1);
    *item = 10;
    int out = 0;
    q.popFront(out);
    EXPECT_EQ(out, 10);
}

TEST(CursoredQueueTest, FillsAndWalksItselfAndClearRewinds) {
    CursoredQueue<int> parts;
    for (int i = 1; i <= 3; ++i) parts.pushBack(i);
    EXPECT_EQ(parts.count(), 3);
    EXPECT_EQ(walk(parts), (std::vector<int>{1, 2, 3}));

    int* item = nullptr;
    ASSERT_EQ(parts.next(item), 1);
    EXPECT_EQ(*item, 1);
    ASSERT_EQ(parts.next(item), 1);

    // Clearing while the cursor stands on an item must leave it at the start.
    parts.clear();
    // The cursor stood on the second item, which is now gone; a position kept there would make the
    // next step read a released item.
    EXPECT_EQ(parts.count(), 0);
    EXPECT_EQ(parts.next(item), 0);
    parts.pushBack(9);
    ASSERT_EQ(parts.next(item), 1);
    EXPECT_EQ(*item, 9);
}

}  // namespace
}  // namespace vandra
