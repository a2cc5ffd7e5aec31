/*
 * Copies text while unifying line ends and doubling leading dots; two flags outlive each call, so
 * a block continues where the previous one stopped until reset.
 */
#include "compose/WireFilter.h"

namespace vandra {

void WireFilter::filter(const char* data, std::size_t length, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!afterCr_) out += "\r\n";
            afterCr_ = false;
            lineStart_ = true;
            continue;
        }
        afterCr_ = false;
        if (c == '\r') {
            out += "\r\n";
            afterCr_ = true;
            lineStart_ = true;
            continue;
        }
        if (lineStart_ && dots_ && c == '.') out += '.';
        lineStart_ = false;
        // The rest of the line goes out in one piece.
        std::size_t end = i + 1;
        while (end < length && data[end] != '\n' && data[end] != '\r') ++end;
        out += c;
        out.append(data + i + 1, end - i - 1);
        // end rests on the line break or at length; stepping back lets the loop's ++i land there.
        i = end - 1;
    }
}

}  // namespace vandra
