#include "codec/QuotedPrintableEncoder.h"

namespace vandra {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The rules of the one-call encoder in body mode.
bool mustEncode(unsigned char byte, int next, int column) {
    if (byte >= 127) return true;
    if (byte == '.' && column == 1) return true;
    if ((byte == ' ' || byte == '\t') && (next < 0 || next < 32 || next >= 128)) return true;
    if (byte < 32 && byte != '\t') return true;
    return byte == '=';
}

}  // namespace

void QuotedPrintableEncoder::put(unsigned char byte, int next, std::string& out) {
    if (byte == '\n') {
        out += "\r\n";
        column_ = 1;
        return;
    }
    // The CR of a CR LF pair: the LF writes the line end.
    if (byte == '\r' && next == '\n') return;
    bool encoded = mustEncode(byte, next, column_);
    if (!encoded && column_ > 75) {
        out += "=\r\n";
        column_ = 1;
        encoded = mustEncode(byte, next, column_);
    }
    if (encoded && column_ > 73) {
        out += "=\r\n";
        column_ = 1;
    }
    column_ += encoded ? 3 : 1;
    if (encoded) {
        const char escape[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
        out.append(escape, 3);
    } else {
        out += static_cast<char>(byte);
    }
}

void QuotedPrintableEncoder::encode(const char* data, std::size_t length, std::string& out) {
    if (data == nullptr || length == 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    if (held_ >= 0) put(static_cast<unsigned char>(held_), in[0], out);
    for (std::size_t i = 0; i + 1 < length; ++i) put(in[i], in[i + 1], out);
    held_ = in[length - 1];
}

void QuotedPrintableEncoder::finish(std::string& out) {
    if (held_ >= 0) put(static_cast<unsigned char>(held_), -1, out);
    held_ = -1;
    column_ = 1;
}

}  // namespace vandra
