// Command: one protocol command line as it goes on the wire and as a trace
// shows it, built side by side so that a secret is masked in one place.
//
// add appends text that is the same on the wire and in the trace (the verb,
// the client's own words). value appends text that came from outside (an
// address, a name, a folder): a value that holds CR, LF or NUL could end the
// command early and start another, so the command remembers the first such
// value by what it is ("the sender address") and Exchange refuses to send
// it. secret appends a value that goes on the wire only: the trace shows
// kMask in its place. The wire text carries no line end; Exchange adds it.
#pragma once

#include <string>
#include <string_view>

namespace vandra {

class Command {
public:
    static constexpr std::string_view kMask = "*****";

    Command() = default;
    explicit Command(std::string_view text) { add(text); }

    Command& add(std::string_view text);
    Command& value(std::string_view text, std::string_view what);
    Command& secret(std::string_view text, std::string_view what);

    // False when text holds CR, LF or NUL.
    static bool isSafe(std::string_view text);

    const std::string& wire() const { return wire_; }
    const std::string& trace() const { return trace_; }
    // What the first unsafe value was; empty when every value is safe.
    const std::string& unsafeValue() const { return unsafe_; }

private:
    void check(std::string_view text, std::string_view what);

    std::string wire_;
    std::string trace_;
    std::string unsafe_;
};

}  // namespace vandra
