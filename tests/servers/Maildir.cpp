/*
 * Delivers messages into a Maildir and lists what is there, working on the file system alone
 * without a mail server. A message is written under tmp, given to the mail user and only then
 * renamed into new, so a reader of new finds complete files. Listing covers new and cur together,
 * since a message moves to cur once a mail program has seen it, and waiting is repeated listing.
 */
#include "Maildir.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerFiles.h"
#include "support/FileText.h"

namespace vandra::test {

namespace {

std::atomic<unsigned> dropCounter{0};

// "<seconds>.M<microseconds>P<pid>Q<counter>.<host>": unique, and the leading
// time keeps the files in delivery order.
std::string uniqueName() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    // Only the part below one second: a clock at 12.000345 s gives "12.M345". The process number
    // and the counter still tell names apart when two are made in the same microsecond.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    std::ostringstream name;
    name << seconds.count() << ".M" << micros.count() << 'P' << ::getpid() << 'Q' << ++dropCounter
         << ".vandra-test";
    return name.str();
}

}  // namespace

std::filesystem::path Maildir::add(std::string_view message, std::string& error) const {
    // The user's home above the Maildir is made too: the server creates its
    // index files there as the mail user.
    for (const auto& dir :
         {root_.parent_path(), root_, root_ / "tmp", root_ / "new", root_ / "cur"}) {
        // The list runs from parent to child, so each directory's parent exists by its turn. A
        // directory that is already there keeps its owner and mode.
        if (!std::filesystem::is_directory(dir) &&
            !ServerFiles::makeDirectory(dir, owner_, "", 0700, error)) {
            return {};
        }
    }
    const std::string name = uniqueName();
    const std::filesystem::path temporary = root_ / "tmp" / name;
    const std::filesystem::path final = root_ / "new" / name;
    // The owner is changed while the file is still in tmp. With mode 0600, a file that reached new
    // earlier could not be opened by the mail user.
    if (!ServerFiles::write(temporary, message, 0600, error) ||
        !ServerFiles::chown(temporary, owner_, "", error)) {
        return {};
    }
    std::error_code failure;
    // Both directories lie under the same root, so the rename moves the file in one step without
    // copying it.
    std::filesystem::rename(temporary, final, failure);
    if (failure) {
        error = "cannot move " + temporary.string() + " into new/: " + failure.message();
        return {};
    }
    return final;
}

std::vector<std::filesystem::path> Maildir::messages() const {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    for (const char* sub : {"new", "cur"}) {
        std::error_code failure;
        // With an error code passed in, a missing directory gives an empty range instead of an
        // exception, so a Maildir not yet created lists as empty.
        for (const auto& entry : std::filesystem::directory_iterator(root_ / sub, failure)) {
            std::error_code ignored;
            if (entry.is_regular_file(ignored)) {
                found.emplace_back(entry.last_write_time(ignored), entry.path());
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Oldest first by modification time; files with equal times fall back to their names,
        // which keeps the order stable between calls.
        return a.first != b.first ? a.first < b.first : a.second.filename() < b.second.filename();
    });
    std::vector<std::filesystem::path> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

std::vector<std::filesystem::path> Maildir::waitForMessages(std::size_t count,
                                                            std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<std::filesystem::path> files = messages();
        // The listing comes before the time check, so even a limit of zero looks once. At the
        // deadline the result may hold fewer than count files, and the caller has to check its
        // size.
        if (files.size() >= count || std::chrono::steady_clock::now() >= deadline) return files;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Maildir::read(const std::filesystem::path& file) {
    return fileText(file);
}

}  // namespace vandra::test
