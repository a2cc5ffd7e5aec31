#include "HeaderText.h"

#include <cstddef>

namespace vandra::test {

std::string unfold(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0 && i + 2 < text.size() &&
            (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace vandra::test
