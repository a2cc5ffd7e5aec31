// jsonString: text as a JSON string, in double quotes with '"' and '\'
// escaped: enough for the names, passwords and subjects that the harness
// hands to its browser scripts and introspection answers, which hold no
// control characters.
#pragma once

#include <string>
#include <string_view>

namespace vandra::test {

std::string jsonString(std::string_view text);

}  // namespace vandra::test
