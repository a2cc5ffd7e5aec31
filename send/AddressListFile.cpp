#include "send/AddressListFile.h"

#include <fstream>
#include <string>

namespace vandra {

namespace {

// Reads one line without its line feed, keeping at most limit bytes of it so that
// a file without line ends cannot make the line grow without bound.
bool readCutLine(std::istream& in, std::string& line, size_t limit) {
    line.clear();
    std::streambuf* source = in.rdbuf();
    int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    while (c != std::char_traits<char>::eof() && c != '\n') {
        if (line.size() < limit) line += static_cast<char>(c);
        c = source->sbumpc();
    }
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return true;
}

}  // namespace

SharedString readListFile(const SharedString& fileName, bool hash) {
    if (fileName.empty()) return SharedString();
    std::ifstream in(fileName.str(), std::ios::binary);
    if (!in) return SharedString();
    std::string list;
    std::string line;
    while (readCutLine(in, line, kListLineLimit)) {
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
