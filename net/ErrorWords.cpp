#include "net/ErrorWords.h"

#include <cerrno>
#include <cstring>

#include "net/Connection.h"

namespace vandra {

namespace {

struct Entry {
    int result;
    std::string_view words;
};

// The failures a user meets when a server cannot be reached, in the words
// an administrator searches for (the C library's "No route to host" is
// "host unreachable" here).
constexpr Entry kWords[] = {
    {Connection::kHostNotFound, "host name not found"},
    {Connection::kNameLookupFailed, "name lookup failed"},
    {-ECONNREFUSED, "connection refused"},
    {-EHOSTUNREACH, "host unreachable"},
    {-ENETUNREACH, "network unreachable"},
    {-ETIMEDOUT, "connection timed out"},
    {-ECONNRESET, "connection reset"},
    {-ECONNABORTED, "connection aborted"},
    {-EPIPE, "connection closed by the server"},
    {-EPROTO, "TLS failure"},
    {-EINVAL, "invalid port or setting"},
};

// Beyond any errno value of this system.
constexpr int kHighestErrno = 4095;

}  // namespace

std::string ErrorWords::of(int result) {
    for (const Entry& entry : kWords) {
        if (entry.result == result) return std::string(entry.words);
    }
    if (result >= -1 || result < -kHighestErrno) return {};
    // strerrordesc_np, unlike strerror, ignores the locale and is never
    // "Unknown error n" (it is null for a number it does not know).
    const char* text = ::strerrordesc_np(-result);
    if (text == nullptr) return {};
    std::string words(text);
    // Its descriptions begin with a capital; inside a line they do not.
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

std::string ErrorWords::withWords(int result) {
    const std::string words = of(result);
    if (words.empty()) return std::to_string(result);
    return std::to_string(result) + " (" + words + ")";
}

}  // namespace vandra
