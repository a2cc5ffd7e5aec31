#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "read/ContentBuffer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::TempDir;

// Bytes that show any shift or lost piece: every position differs from its
// neighbours, NULs included.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return text;
}

std::string joinedPieces(const ContentBuffer& buffer, int* pieces = nullptr) {
    std::string all;
    int count = 0;
    EXPECT_TRUE(buffer.forEachPiece([&](std::string_view piece) {
        EXPECT_LE(piece.size(), ContentBuffer::kReadBlock);
        all.append(piece);
        ++count;
        return true;
    }));
    if (pieces != nullptr) *pieces = count;
    return all;
}

TEST(ContentBufferTest, MemoryAndFileHoldTheSameBytes) {
    TempDir dir;
    // Sizes around the write block, cut inside the file and inside the
    // block still to be written.
    const std::size_t block = ContentBuffer::kWriteBlock;
    struct Case {
        std::size_t size;
        std::size_t cut;
        std::size_t split;
    };
    for (const Case c : {Case{10, 4, 2}, Case{block + 10, block + 5, block - 3},
                         Case{3 * block + 17, block / 2, 2 * block + 1}}) {
        for (const bool spill : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (spill ? " in a file" : " in memory"));
            const std::string source = pattern(c.size);
            ContentBuffer buffer;
            if (spill) {
                ASSERT_TRUE(buffer.spill(dir.path().string()));
            }
            // Pieces of odd sizes, one of them larger than the write block.
            for (std::size_t at = 0; at < c.size;) {
                const std::size_t count =
                    std::min(at == 0 ? block + 3 : std::size_t{4093}, c.size - at);
                buffer.append(std::string_view(source).substr(at, count));
                at += count;
            }
            EXPECT_EQ(buffer.spilled(), spill);
            EXPECT_EQ(buffer.size(), c.size);
            // Compared as booleans: a difference in a megabyte is no message.
            EXPECT_TRUE(joinedPieces(buffer) == source);
            EXPECT_TRUE(buffer == source);

            ContentBuffer tail = buffer.splitOff(c.split);
            EXPECT_TRUE(tail.str() == source.substr(c.split));
            EXPECT_TRUE(buffer.str() == source.substr(0, c.split));
            // Cut inside what is written, then written on from the cut.
            buffer.truncate(std::min(c.cut, c.split));
            buffer.append("end");
            buffer.finishWriting();
            EXPECT_TRUE(buffer.str() == source.substr(0, std::min(c.cut, c.split)) + "end");
            EXPECT_FALSE(buffer.failed());
        }
    }
}

TEST(ContentBufferTest, MovingHandsTheFileOverAndClearingDropsIt) {
    TempDir dir;
    ContentBuffer first("abc");
    ASSERT_TRUE(first.spill(dir.path().string()));
    first.append("def");
    ContentBuffer second = std::move(first);
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(first.spilled());
    EXPECT_EQ(second, "abcdef");
    second = ContentBuffer("new");
    EXPECT_FALSE(second.spilled());
    EXPECT_EQ(second, "new");
    // The private file never had a name: nothing is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ContentBufferTest, ASpilledFileTakesANameWithoutACopy) {
    TempDir dir;
    const std::string source = pattern(ContentBuffer::kWriteBlock + 100);
    ContentBuffer buffer;
    ASSERT_TRUE(buffer.spill(dir.path().string()));
    buffer.append(source);
    const std::string named = dir.file("kept.bin");
    ASSERT_EQ(buffer.linkInto(named), 1);
    EXPECT_EQ(dir.read("kept.bin"), source);
    // A name that exists is never replaced, and memory has no file to name.
    EXPECT_EQ(buffer.linkInto(named), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ContentBuffer("text").linkInto(dir.file("other")), 0);
}

TEST(ContentBufferTest, AFileThatCannotBeWrittenFailsTheBuffer) {
    ContentBuffer missing("held");
    EXPECT_FALSE(missing.spill("/nonexistent-folder/below"));
    EXPECT_TRUE(missing.failed());
    EXPECT_EQ(missing.error(), ENOENT);
    missing.append("more");
    EXPECT_EQ(missing, "held");

    TempDir dir;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ContentBuffer limited;
    const bool spilled = limited.spill(dir.path().string());
    for (int i = 0; i < 8; ++i) limited.append(pattern(ContentBuffer::kWriteBlock));
    limited.finishWriting();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_TRUE(spilled);
    EXPECT_TRUE(limited.failed());
    EXPECT_EQ(limited.error(), EFBIG);
    EXPECT_LT(limited.size(), 8 * ContentBuffer::kWriteBlock);
}

}  // namespace
}  // namespace vandra
