// Maildir: one mail folder in Maildir layout (tmp/, new/, cur/) as the harness
// servers keep it, for tests that drop messages in or look at what arrived.
//
// add() writes the message into tmp/ and renames it into new/, the delivery
// order of the Maildir convention, so a server never sees half a file; the
// folder's directories are made first if needed. Files and directories belong
// to the servers' mail user, which must be able to move them into cur/.
// messages() lists new/ and cur/, oldest first; waitForMessages() polls for
// deliveries that arrive asynchronously (Postfix queues before it delivers)
// and gives up after the limit. A file in new/ moves into cur/ (and gets a
// new name) once a POP3 or IMAP session has looked at the folder, so read a
// listed file before the next session. Deliveries by Postfix and Dovecot
// are stored with LF line ends; add() stores the bytes as given.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vandra::test {

class Maildir {
public:
    Maildir() = default;
    explicit Maildir(std::filesystem::path root, std::string owner = "mail")
        : root_(std::move(root)), owner_(std::move(owner)) {}

    const std::filesystem::path& root() const { return root_; }

    // The path of the new file, or empty (and error).
    std::filesystem::path add(std::string_view message, std::string& error) const;
    std::vector<std::filesystem::path> messages() const;
    std::vector<std::filesystem::path> waitForMessages(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    static std::string read(const std::filesystem::path& file);

private:
    std::filesystem::path root_;
    std::string owner_;
};

}  // namespace vandra::test
