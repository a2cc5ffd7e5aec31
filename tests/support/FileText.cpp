#include "FileText.h"

#include <fstream>
#include <sstream>

namespace vandra::test {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace vandra::test
