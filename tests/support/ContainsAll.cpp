#include "ContainsAll.h"

namespace vandra::test {

::testing::AssertionResult containsAll(const std::string& text,
                                       std::initializer_list<std::string> parts) {
    std::string missing;
    for (const std::string& part : parts) {
        if (text.find(part) == std::string::npos) missing += "\n  missing: " + part;
    }
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << missing << "\nin:\n" << text;
}

}  // namespace vandra::test
