// TempDir: a fresh directory under the system's temporary directory, removed
// with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vandra::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

    // Writes (or replaces) a file below the directory; returns its path.
    std::string write(std::string_view name, std::string_view content) const;
    // The whole content of a file below the directory ("" when missing).
    std::string read(std::string_view name) const;

private:
    std::filesystem::path path_;
};

}  // namespace vandra::test
