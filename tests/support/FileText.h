// fileText: the whole content of a file, byte for byte; empty when it is
// missing or cannot be read.
#pragma once

#include <filesystem>
#include <string>

namespace vandra::test {

std::string fileText(const std::filesystem::path& file);

}  // namespace vandra::test
