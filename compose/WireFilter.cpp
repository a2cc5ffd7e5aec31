#include "compose/WireFilter.h"

#include <cstring>

namespace vandra {

// Text with CR LF line ends and no line that begins with "." comes out as it
// went in: the bytes between the places that need a change are appended in
// runs, and the line ends are found with memchr, not byte by byte.
void WireFilter::filter(const char* data, std::size_t length, std::string& out) {
    const char* p = data;
    const char* const end = data + length;
    if (p == end) return;
    // A line feed right after a carriage return that already went out as
    // CR LF is that same line end.
    if (afterCr_ && *p == '\n') ++p;
    afterCr_ = false;
    const char* run = p;
    if (p < end && lineStart_ && dots_ && *p == '.') out += '.';
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* limit = lf != nullptr ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', limit - p));
        const char* stop = cr != nullptr ? cr : lf;
        if (stop == nullptr) {
            lineStart_ = false;
            break;
        }
        if (*stop == '\r') {
            if (stop + 1 == end) {
                // Its line feed, if one follows, comes with the next block.
                out.append(run, end - run);
                out += '\n';
                run = end;
                p = end;
                afterCr_ = true;
            } else if (stop[1] == '\n') {
                p = stop + 2;
            } else {
                out.append(run, stop + 1 - run);
                out += '\n';
                run = stop + 1;
                p = stop + 1;
            }
        } else {
            // A bare line feed (one after a CR went with it above).
            out.append(run, stop - run);
            out += '\r';
            run = stop;
            p = stop + 1;
        }
        lineStart_ = true;
        if (p < end && dots_ && *p == '.') {
            out.append(run, p - run);
            out += '.';
            run = p;
        }
    }
    out.append(run, end - run);
}

}  // namespace vandra
