/*
 * Answers file requests for the list server: fileIndex builds the text of the directory listing,
 * and fetchPath turns a requested name into a path or a refusal. Both let a file through only
 * after staysInside has resolved its links, so a listed entry and a fetched file meet the same
 * boundary.
 */
#include "receive/FileServer.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/DirectoryScan.h"

namespace vandra {

namespace {

namespace fs = std::filesystem;

// True when path, with every symbolic link resolved, lies inside directory.
bool staysInside(const fs::path& directory, const fs::path& path) {
    std::error_code error;
    const fs::path base = fs::canonical(directory, error);
    if (error) return false;
    const fs::path real = fs::canonical(path, error);
    if (error) return false;
    // The paths are compared part by part, not as text: with /srv/files as the directory,
    // /srv/files2/a differs at its third part and is outside. A real path used up together with
    // the base is the directory itself, which does not count as inside.
    const auto [end, at] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    return end == base.end() && at != real.end();
}

std::string withoutDirectory(const std::string& path, const std::string& directory) {
    if (path.compare(0, directory.size(), directory) == 0) {
        std::string rest = path.substr(directory.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest;
    }
    return path;
}

}  // namespace

std::string fileIndex(const SharedString& directory) {
    std::string text = "FILE INDEX:\r\n\r\n";
    DirectoryScan scan;
    scan.scan(directory + "/" + "*.*", DirectoryScan::kFiles, 0);
    ScanEntry entry;
    while (scan.takeNext(entry)) {
        if (!staysInside(directory.text(), entry.path.text())) continue;
        text += withoutDirectory(entry.path.str(), directory.str());
        text += ' ';
        const int length = static_cast<int>(entry.path.length());
        if (length < kIndexNameWidth)
            text.append(static_cast<std::size_t>(kIndexNameWidth - length), '.');
        text += ' ';
        char size[32];
        // The division rounds down, so 1023 bytes show as 0K and 1536 as 1K.
        std::snprintf(size, sizeof size, "%8ld", static_cast<long>(entry.size / 1024));
        text += size;
        text += "K   ";
        const std::time_t when = static_cast<std::time_t>(entry.time);
        char stamp[64] = {};
        // ctime_r gives null for a time it cannot express; the line break alone then still ends
        // the entry's line.
        if (::ctime_r(&when, stamp) == nullptr) stamp[0] = '\n';
        text += stamp;
    }
    text += "\r\n";
    return text;
}

FetchCheck fetchPath(const SharedString& directory, const SharedString& name, SharedString& path) {
    const std::string_view requested = name.view();
    // A NUL would end the path early in a system call, so the name checked and the file opened
    // could differ.
    if (requested.empty() || requested.find("..") != std::string_view::npos ||
        requested.find_first_of("/\\") != std::string_view::npos ||
        requested.find('\0') != std::string_view::npos) {
        return FetchCheck::refused;
    }
    path = directory + "/" + name;
    std::error_code error;
    if (!fs::is_regular_file(fs::path(path.text()), error)) {
        // A link that leads out of the directory is refused even when its
        // target is missing: the name says nothing about what lies there.
        if (fs::is_symlink(fs::path(path.text()), error)) return FetchCheck::refused;
        return FetchCheck::unknown;
    }
    // is_regular_file follows links, so the target's place still has to be checked.
    if (!staysInside(directory.text(), path.text())) return FetchCheck::refused;
    return FetchCheck::ok;
}

}  // namespace vandra
