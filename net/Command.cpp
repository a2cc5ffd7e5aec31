#include "net/Command.h"

#include "base/Text.h"

namespace vandra {

bool Command::isSafe(std::string_view text) {
    return Text::isLineSafe(text);
}

void Command::check(std::string_view text, std::string_view what) {
    if (unsafe_.empty() && !isSafe(text)) unsafe_ = what.empty() ? "a value" : what;
}

Command& Command::add(std::string_view text) {
    // The client's own words are checked too: they are never meant to break
    // the line, so a break in them is a fault that must not reach the server.
    return value(text, "the command");
}

Command& Command::value(std::string_view text, std::string_view what) {
    check(text, what);
    wire_ += text;
    trace_ += text;
    return *this;
}

Command& Command::secret(std::string_view text, std::string_view what) {
    check(text, what);
    wire_ += text;
    trace_ += kMask;
    return *this;
}

}  // namespace vandra
