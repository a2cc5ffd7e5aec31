#include "send/AddressListFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>

#include "base/Text.h"

namespace vandra {

SharedString readListFile(const SharedString& fileName, bool hash) {
    if (fileName.empty()) return SharedString();
    // A directory opens, but reading it throws: it holds no list.
    std::error_code error;
    if (std::filesystem::is_directory(fileName.str(), error)) return SharedString();
    std::ifstream in(fileName.str(), std::ios::binary);
    if (!in) return SharedString();
    std::string list;
    std::string line;
    while (Text::readCutLine(in, line, kListLineLimit)) {
        if (line.empty() || line[0] == '\r' || line[0] == '\\') continue;
        if (line[0] == '#' && !hash) continue;
        if (line.back() == '\r') line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // The comma goes by what the list already holds: a line of blanks adds an
        // empty entry after an address, and nothing before the first one.
        if (!list.empty()) list += ',';
        list += line;
    }
    return SharedString(list);
}

}  // namespace vandra
