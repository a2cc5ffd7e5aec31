// ServerFiles: writing the configuration and data files of a harness server.
//
// The servers drop privileges to their own system users (mail, postfix,
// dovecot, dovenull, nobody), so files and directories get an owner and a
// mode here, and a server directory must be reachable by those users.
//
// fill() replaces every "{{NAME}}" in a template with its value; a name
// without a value is left as it stands so that the mistake shows in the
// server's own error. The other operations return false and set error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vandra::test {

class ServerFiles {
public:
    static std::string fill(std::string_view text,
                            const std::map<std::string, std::string>& values);

    static bool write(const std::filesystem::path& file, std::string_view content, mode_t mode,
                      std::string& error);
    // Sets the file's modification time a minute back. Postfix pauses in
    // steps of 300 ms until a table or main.cf written within the last
    // seconds has "cooled down" (about 2.4 s on every fresh start otherwise).
    static bool backdate(const std::filesystem::path& file, std::string& error);
    // Creates the directory (and its parents) and gives it the owner and mode.
    // An empty user keeps root; an empty group keeps the user's own group.
    static bool makeDirectory(const std::filesystem::path& dir, const std::string& user,
                              const std::string& group, mode_t mode, std::string& error);
    static bool chown(const std::filesystem::path& path, const std::string& user,
                      const std::string& group, std::string& error);

    // True when every directory above `dir` (and dir itself) can be entered by
    // other users; the servers' own users must reach their files.
    static bool reachableByAll(const std::filesystem::path& dir, std::string& error);
};

}  // namespace vandra::test
