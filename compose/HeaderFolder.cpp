#include "compose/HeaderFolder.h"

namespace vandra {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string HeaderFolder::fold(std::string_view line) {
    std::string_view end;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
        end = line.substr(line.size() - 2);
        line.remove_suffix(2);
    }
    if (line.size() <= kFoldColumn || line.find_first_of("\r\n") != std::string_view::npos)
        return std::string(line) + std::string(end);

    // The first break may come only after the name, its colon and one word
    // (a continuation line given alone: after its first word).
    std::size_t firstAllowed = 1;
    if (!isBlank(line.front())) {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) firstAllowed = colon + 2;
    }
    // The last place a break may go: a blank with something else after it.
    std::size_t lastText = line.find_last_not_of(" \t");
    if (lastText == std::string_view::npos) lastText = 0;

    std::string out;
    out.reserve(line.size() + line.size() / 30 * 2 + 2);
    std::size_t start = 0;  // the start of the line being built
    std::size_t minimum = firstAllowed;
    for (;;) {
        if (line.size() - start <= kFoldColumn) break;
        std::size_t best = std::string_view::npos;
        std::size_t after = std::string_view::npos;
        for (std::size_t i = start + minimum; i <= lastText && i < line.size(); ++i) {
            if (!isBlank(line[i])) continue;
            // Break before a run of blanks only at its first blank, so that
            // the line before keeps some text.
            if (isBlank(line[i - 1])) continue;
            if (i - start <= kFoldColumn) {
                best = i;
            } else {
                after = i;
                break;
            }
        }
        const std::size_t at = best != std::string_view::npos ? best : after;
        if (at == std::string_view::npos) break;
        out.append(line.substr(start, at - start)).append("\r\n");
        start = at;
        // A continuation line holds its blank and at least one word.
        minimum = line.find_first_not_of(" \t", start) - start + 1;
    }
    out.append(line.substr(start)).append(end);
    return out;
}

}  // namespace vandra
