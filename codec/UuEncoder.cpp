#include "codec/UuEncoder.h"

#include <string>

namespace vandra {

namespace {

inline char uuChar(unsigned sextet) {
    sextet &= 63;
    return sextet == 0 ? '`' : static_cast<char>(sextet + 32);
}

// One line: an optional extra dot, the length character, 15 groups of 4 and
// the line feed.
constexpr int kMaxLine = 1 + 1 + 60 + 1;
constexpr int kChunk = 64 * kMaxLine;

}  // namespace

UuEncoder::UuEncoder(std::string_view fileName, OutputStream& target) : target_(&target) {
    writeBegin(fileName);
}

UuEncoder::UuEncoder(std::string_view fileName, int capacity)
    : own_(std::make_unique<MemoryOutputStream>(capacity)), target_(own_.get()) {
    writeBegin(fileName);
}

void UuEncoder::writeBegin(std::string_view fileName) {
    const std::size_t cut = fileName.find_last_of("/\\");
    if (cut != std::string_view::npos) fileName.remove_prefix(cut + 1);
    if (fileName.size() > static_cast<std::size_t>(kMaxNameLength)) {
        fileName = fileName.substr(0, kMaxNameLength);
    }
    std::string line = "begin 644 ";
    for (const char c : fileName) {
        // A line break in the name would let it write lines of its own into
        // the message.
        line.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
    }
    line.push_back('\n');
    target_->write(line.data(), static_cast<int>(line.size()));
    target_->flush();
}

void UuEncoder::encode(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + length;

    char chunk[kChunk];
    char* out = chunk;
    while (in != end) {
        const int count = end - in < kBytesPerLine ? static_cast<int>(end - in) : kBytesPerLine;
        const char lengthChar = static_cast<char>((count & 63) + 32);
        if (doubleDots && lengthChar == '.') *out++ = '.';
        *out++ = lengthChar;
        for (int i = 0; i < count; i += 3) {
            const unsigned b0 = in[i];
            const unsigned b1 = i + 1 < count ? in[i + 1] : 0;
            const unsigned b2 = i + 2 < count ? in[i + 2] : 0;
            *out++ = uuChar(b0 >> 2);
            *out++ = uuChar((b0 << 4) | (b1 >> 4));
            *out++ = uuChar((b1 << 2) | (b2 >> 6));
            *out++ = uuChar(b2);
        }
        *out++ = '\n';
        in += count;
        if (chunk + kChunk - out < kMaxLine) {
            target_->write(chunk, static_cast<int>(out - chunk));
            out = chunk;
        }
    }
    if (out != chunk) target_->write(chunk, static_cast<int>(out - chunk));
    target_->flush();
}

void UuEncoder::finish() {
    target_->write("`\nend\n");
    target_->flush();
}

}  // namespace vandra
