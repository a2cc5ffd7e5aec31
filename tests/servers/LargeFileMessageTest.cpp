// A message file of 2.3 GB, beyond every 32-bit byte count: a plain part of
// 2200 MiB (past 2^31 bytes on its own) and a small base64 part that starts
// beyond the 2^31st byte of the file. "-extract:" must write both whole and
// name the large one's size; both are checked by size and checksum, streamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "servers/ReceiveRun.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLineBytes = 64;
// 2200 * 1048576 / 64 gives 36044800 lines, or 2306867200 bytes, while 2^31 is 2147483648. Held in
// a signed 32-bit integer, that size would read as -1988100096.
constexpr std::uint64_t kPlainLines = (2200ULL << 20) / kLineBytes;  // 2200 MiB
constexpr std::uint64_t kPlainBytes = kPlainLines * kLineBytes;
// 57 bytes make one base64 line of 76 characters, so this is 1000 full lines and, being a multiple
// of 3, needs no padding.
constexpr std::size_t kTailBytes = 57 * 1000;

// A checksum over a stream of bytes, taken eight at a time (the streams here
// are multiples of eight long, or their rest is mixed in byte by byte).
class Checksum {
public:
    // Two runs over the same stream are sure to agree only when their pieces are cut at multiples
    // of eight: a piece of 12 bytes mixes one word and then four single bytes. Writer and reader
    // both cut the plain part into 1 MiB blocks, and the 57000 bytes of the tail are 7125 whole
    // words.
    void add(const unsigned char* data, std::size_t count) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            mix(word);
        }
        for (; i < count; ++i) mix(data[i]);
    }
    std::uint64_t value() const { return hash_; }

private:
    void mix(std::uint64_t word) {
        // Each step takes in the old hash, so the order of the words counts too. A product carries
        // bits only upwards; the shift brings the high ones back down.
        hash_ = (hash_ ^ word) * 0x100000001b3ULL;
        hash_ ^= hash_ >> 29;
    }
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

struct Written {
    std::uint64_t plainSum = 0;
    std::uint64_t tailSum = 0;
    // Stays false until every write and the final fclose have succeeded.
    bool ok = false;
};

// Line n of the plain part: n in 16 hexadecimal digits, 47 letters, a line feed.
void fillLines(unsigned char* out, std::uint64_t first, std::uint64_t count) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint64_t n = first; n < first + count; ++n, out += kLineBytes) {
        for (int k = 0; k < 16; ++k)
            out[k] = static_cast<unsigned char>(kHex[(n >> (60 - 4 * k)) & 15]);
        for (std::uint64_t k = 16; k < kLineBytes - 1; ++k) {
            out[k] = static_cast<unsigned char>('a' + (n + k) % 26);
        }
        out[kLineBytes - 1] = '\n';
    }
}

Written writeMessage(const fs::path& path) {
    Written result;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) return result;
    bool ok = true;
    const auto put = [&](const void* data, std::size_t count) {
        ok = ok && std::fwrite(data, 1, count, file.get()) == count;
    };
    const std::string head =
        "From: carol@other.test\nTo: someone@example.test\nSubject: beyond 2 GiB\n"
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"huge-1\"\n\n"
        "--huge-1\nContent-Type: application/octet-stream; name=\"plain.txt\"\n"
        "Content-Disposition: attachment; filename=\"plain.txt\"\n\n";
    put(head.data(), head.size());

    Checksum plain;
    constexpr std::uint64_t kBlockLines = 16384;  // 1 MiB
    std::vector<unsigned char> block(kBlockLines * kLineBytes);
    for (std::uint64_t line = 0; line < kPlainLines; line += kBlockLines) {
        const std::uint64_t count = std::min(kBlockLines, kPlainLines - line);
        fillLines(block.data(), line, count);
        plain.add(block.data(), count * kLineBytes);
        put(block.data(), count * kLineBytes);
    }
    // The line end before a delimiter is the delimiter's: the part's own last
    // line feed comes before it.
    put("\n", 1);

    const std::string middle =
        "--huge-1\nContent-Type: application/octet-stream; name=\"tail.bin\"\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"tail.bin\"\n\n";
    put(middle.data(), middle.size());
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> tail(kTailBytes);
    for (std::size_t i = 0; i < kTailBytes; ++i) {
        tail[i] = static_cast<unsigned char>((i * 7919) >> 3);
    }
    Checksum tailSum;
    tailSum.add(tail.data(), tail.size());
    std::string text;
    for (std::size_t i = 0; i < kTailBytes; i += 3) {
        const unsigned group = (tail[i] << 16) | (tail[i + 1] << 8) | tail[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(kAlphabet[(group >> shift) & 63]);
        if ((i + 3) % 57 == 0) text.push_back('\n');
    }
    text += "--huge-1--\n";
    put(text.data(), text.size());

    result.plainSum = plain.value();
    result.tailSum = tailSum.value();
    result.ok = ok && std::fclose(file.release()) == 0;
    return result;
}

// The file's size and checksum, read in blocks.
std::pair<std::uint64_t, std::uint64_t> sizeAndSum(const fs::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return {0, 0};
    Checksum sum;
    std::uint64_t size = 0;
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        // Zero means the end or a read error; an error shows up as a size that is too small.
        if (got == 0) break;
        sum.add(block.data(), got);
        size += got;
    }
    return {size, sum.value()};
}

TEST(LargeFileMessageTest, PartsBeyondTwoGibibytesComeOutWhole) {
    TempDir cwd;
    const fs::path message = cwd.path() / "huge.eml";
    const Written written = writeMessage(message);
    ASSERT_TRUE(written.ok) << "the message could not be written";
    // The bound is 2281701376 bytes, which the plain part exceeds alone, so the base64 part begins
    // past 2^31.
    ASSERT_GT(fs::file_size(message), (1ULL << 31) + (1ULL << 27));
    fs::create_directory(cwd.path() / "out");

    const Outcome r = vandra(cwd, {"-mail", "-host:" + message.string(), "-extract:out", "-q"});
    // The checks below need only the sums in written, so the input's space can be given back
    // first.
    fs::remove(message);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("plain.txt (" + std::to_string(kPlainBytes) + " bytes)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("tail.bin (" + std::to_string(kTailBytes) + " bytes)"), std::string::npos)
        << r.out;

    const auto plain = sizeAndSum(cwd.path() / "out" / "plain.txt");
    EXPECT_EQ(plain.first, kPlainBytes);
    EXPECT_EQ(plain.second, written.plainSum);
    const auto tail = sizeAndSum(cwd.path() / "out" / "tail.bin");
    EXPECT_EQ(tail.first, kTailBytes);
    EXPECT_EQ(tail.second, written.tailSum);
}

}  // namespace
}  // namespace vandra::test
