// A fetched message read back through its source and sent raw from it: the
// bytes at every offset are those of the buffer, and the wire carries exactly
// what the same text sent as one string would, whatever falls on the border
// of a piece.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "proto/RecordingSender.h"
#include "read/ContentBuffer.h"
#include "read/ContentBufferSource.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::RecordingSender;
using test::TempDir;

// Offsets and text lengths below are counted in these pieces, so the cases follow the constant
// when it changes.
constexpr std::size_t kPiece = MessageSource::kPieceSize;

// A buffer of text spilled to its file, with its last bytes still in the
// write block, appended in odd blocks.
ContentBuffer spilledBuffer(const TempDir& dir, const std::string& text) {
    // The buffer is spilled while still empty, so every append afterwards goes the way of a
    // spilled buffer. The blocks are cut by substr, which shortens the last one: 150000 bytes
    // would go in as 70001, 70001 and 9998. Callers declare the directory before the buffer, so
    // that it outlives the file in it.
    ContentBuffer buffer;
    EXPECT_TRUE(buffer.spill(dir.path().string()));
    for (std::size_t at = 0; at < text.size(); at += 70001)
        buffer.append(std::string_view(text).substr(at, 70001));
    return buffer;
}

// One read may give fewer bytes than asked, so the loop asks for the rest until the length is
// reached, the source ends (0) or it fails (negative). The result is cut to what arrived. A range
// that runs past the end therefore comes back short, just as std::string::substr would give it.
std::string readRange(const MessageSource& source, std::size_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const long long count = source.read(offset + got, out.data() + got, length - got);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    out.resize(got);
    return out;
}

TEST(ContentBufferSourceTest, ReadsAnyRangeOfFileAndWriteBlock) {
    TempDir dir;
    std::string text(2 * ContentBuffer::kWriteBlock + 1000, '\0');
    // The second term keeps the pattern from repeating every 256 bytes: 7 * 256 is 0 in the low
    // byte, yet byte 0 is 0 and byte 256 is 1. Data taken from a place 256 bytes off would be
    // noticed.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    const ContentBuffer spilled = spilledBuffer(dir, text);
    ASSERT_TRUE(spilled.spilled());
    // The same text unspilled goes through the same checks, so both kinds of buffer must answer
    // alike.
    const ContentBuffer inMemory(text);
    for (const ContentBuffer* buffer : {&spilled, &inMemory}) {
        const ContentBufferSource source(*buffer);
        ASSERT_EQ(source.size(), text.size());
        // The offsets lie at the start, just before a piece border, just before the ends of the
        // first and second write blocks, and on the last byte. Longer reads from them cross from
        // one block into the next and into the 1000 bytes at the tail.
        for (const std::size_t offset :
             {std::size_t{0}, std::size_t{1}, kPiece - 1, ContentBuffer::kWriteBlock - 3,
              2 * ContentBuffer::kWriteBlock - 1, text.size() - 1}) {
            for (const std::size_t length : {std::size_t{1}, kPiece, text.size()}) {
                // substr shortens a range that passes the end: at offset size - 1 all three
                // lengths expect a single byte.
                const std::string expected = text.substr(offset, length);
                // Compared inside EXPECT_TRUE, so a failure prints the offset and length and not
                // two large binary strings.
                EXPECT_TRUE(readRange(source, offset, length) == expected)
                    << "offset " << offset << ", length " << length;
            }
        }
        // A read exactly at the end is no error: it gives 0, which is what stops readRange.
        char byte = 0;
        EXPECT_EQ(source.read(text.size(), &byte, 1), 0);
    }
}

TEST(ContentBufferSourceTest, AFailedBufferCannotBeRead) {
    ContentBuffer buffer("some text");
    TempDir dir;
    EXPECT_FALSE(buffer.spill((dir.path() / "missing").string()));
    const ContentBufferSource source(buffer);
    char byte = 0;
    // The failed spill may have left its own errno behind. Clearing it proves that read itself
    // reports the error the buffer met earlier.
    errno = 0;
    EXPECT_EQ(source.read(0, &byte, 1), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A text of two and a half pieces whose bytes around the first piece border
// are the given ones.
std::string withBorder(const std::string& around, std::size_t before) {
    // The second argument says how many of the given bytes belong to the first piece. With CR LF
    // and 1, the text is filled to kPiece - 1 bytes, so CR is the last byte of the first piece and
    // LF the first of the second.
    std::string text = "Subject: raw\n\n";
    while (text.size() < kPiece - before) text += "filler line\n";
    // The loop ends at or beyond the wanted length, so this only cuts, perhaps in the middle of a
    // filler line. A case that needs a fresh line at the border must bring its own line break.
    text.resize(kPiece - before, 'x');
    text += around;
    while (text.size() < 2 * kPiece + kPiece / 2) text += "more text\r\n";
    // The lines before the border end with a bare LF and those after it with CR LF, so each text
    // has both kinds of line end.
    return text;
}

TEST(ContentBufferSourceTest, SendFromTheSourceMatchesTheWholeText) {
    const struct {
        const char* name;
        std::string around;
        std::size_t before;
    } borders[] = {
        {"a dot line begins the second piece", "\n.\nafter", 1},
        {"a dot line ends the first piece", "\n.", 2},
        {"two dots at the border", "\n..x", 2},
        {"CR LF split by the border", "\r\n.dot", 1},
        {"a lone CR ends the first piece", "\r.x", 1},
        {"a lone LF begins the second piece", "\n\n.", 0},
        {"a blank ends the first piece", " \n", 1},
    };
    // raw, no dot terminator, quoted-printable, plain 8bit, uuencoded.
    const struct {
        const char* name;
        int raw, noDots, quoted, uuencode;
    } modes[] = {
        {"raw", 1, 0, 0, 0},   {"raw without dots", 1, 1, 0, 0}, {"quoted", 0, 0, 1, 0},
        {"plain", 0, 0, 0, 0}, {"uuencoded", 0, 0, 0, 1},
    };
    TempDir dir;
    for (const auto& border : borders) {
        const std::string text = withBorder(border.around, border.before);
        // Guards the helper: were the bytes not exactly at the border, the comparisons below would
        // pass without testing it.
        ASSERT_EQ(text.substr(kPiece - border.before, border.around.size()), border.around);
        const ContentBuffer buffer = spilledBuffer(dir, text);
        const ContentBufferSource source(buffer);
        for (const auto& mode : modes) {
            const auto configure = [&mode](RecordingSender& sender) {
                sender.raw = mode.raw;
                sender.noDotTerminator = mode.noDots;
                sender.quotedPrintable = mode.quoted;
                sender.uuencodeBody = mode.uuencode;
            };
            const std::string prefix = "Newsgroups: a.b\r\n";
            // The reference run gets prefix and text as one string. The streamed run gets only the
            // prefix as its string and the text from the source, so the join of the two is
            // compared as well.
            const std::string all = prefix + text;
            RecordingSender whole;
            configure(whole);
            EXPECT_EQ(whole.sendWithStrings("me@example.org", "", "you@example.net", "", all.data(),
                                            static_cast<int>(all.size()), "", "", "", ""),
                      1);
            RecordingSender streamed;
            configure(streamed);
            streamed.setBodySource(&source, source.size());
            EXPECT_EQ(
                streamed.sendWithStrings("me@example.org", "", "you@example.net", "", prefix.data(),
                                         static_cast<int>(prefix.size()), "", "", "", ""),
                1);
            const std::string where = std::string(border.name) + ", " + mode.name;
            // The wire is judged by EXPECT_TRUE to keep two long messages out of the failure
            // output; the case and mode names tell which pair differed.
            EXPECT_TRUE(streamed.wire == whole.wire) << where;
            EXPECT_EQ(streamed.bytesSent, whole.bytesSent) << where;
            EXPECT_EQ(streamed.percents, whole.percents) << where;
            // Written in the same small pieces as a whole text.
            EXPECT_LE(streamed.largestSend, 2 * MessageSender::kPieceSize + 4) << where;
        }
    }
}

// Gives its bytes up to a point, then fails as a broken disk would.
class FailingSource : public MessageSource {
public:
    FailingSource(std::string text, std::size_t failAt) : text_(std::move(text)), failAt_(failAt) {}
    std::uint64_t size() const override { return text_.size(); }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override {
        // A range that reaches past the failing point fails as a whole, even if it starts before
        // it; no part of it is given. This test comes before the one for the end of the text.
        if (offset + length > failAt_) {
            errno = EIO;
            return -1;
        }
        // For a text shorter than promised this is the early end: 0 bytes and no errno.
        if (offset >= text_.size()) return 0;
        return static_cast<long long>(text_.copy(data, length, offset));
    }

private:
    std::string text_;
    std::size_t failAt_;
};

TEST(ContentBufferSourceTest, ATextThatCannotBeReadOrEndsEarlyIsNoMessage) {
    const std::string text = withBorder("\n", 1);
    const FailingSource broken(text, kPiece + 10);
    // This source holds one piece and never fails, since its failing point lies beyond its text.
    // It simply ends too soon for the size announced below.
    const FailingSource shorter(text.substr(0, kPiece), text.size());
    const struct {
        const MessageSource* source;
        const char* reason;
    } cases[] = {
        {&broken, "could not read the message text: Input/output error"},
        {&shorter, "could not read the message text: Input/output error"},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        sender.raw = 1;
        // Both sources are announced with the size of the full text. The sender must notice that
        // fewer bytes came, and it reports the early end with the same words as a read error.
        sender.setBodySource(c.source, text.size());
        EXPECT_LT(sender.sendPlain("you@example.net", ""), 0);
        EXPECT_EQ(sender.status, c.reason);
        // What went out is the start of the text, never the end of the data.
        EXPECT_EQ(sender.wire.find("\r\n.\r\n"), std::string::npos);
        // The text has a bare LF here. The wire shows CR LF, so line ends are completed in raw
        // mode too.
        EXPECT_EQ(sender.wire.substr(0, 14), "Subject: raw\r\n");
    }
}

}  // namespace
}  // namespace vandra
