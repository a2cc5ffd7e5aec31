#include "receive/AttachmentFiles.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "read/MailboxReader.h"

namespace vandra {

namespace {

SharedString joinPath(const SharedString& directory, const SharedString& name) {
    return directory.empty() ? name : directory + "/" + name;
}

bool exists(const SharedString& path) {
    struct stat info;
    return ::stat(path.text(), &info) == 0;
}

void report(std::ostream& errors, const char* what, const SharedString& path, int error) {
    errors << "Could not " << what << " attachment file: '" << path << "': " << std::strerror(error)
           << std::endl;
}

// Writes everything, across short writes and interruptions; false with errno set.
bool writeAll(int handle, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(handle, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

SharedString attachmentBaseName(const SharedString& name) {
    // A NUL would end the name for the file system but not for the listing.
    std::string_view text = name.view();
    text = text.substr(0, text.find('\0'));
    const std::size_t cut = text.find_last_of("\\/:");
    const std::string_view base = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (base.empty() || base == "..") return "attachment";
    return SharedString(base);
}

int saveAttachment(const SharedString& directory, SharedString& name, const char* data, int length,
                   bool /*textMode*/, bool unique, std::ostream& errors) {
    const SharedString first = attachmentBaseName(name);
    SharedString used = first;
    SharedString path = joinPath(directory, used);
    for (int counter = 1; unique && exists(path) && counter < INT_MAX; ++counter) {
        used = SharedString("Copy" + std::to_string(counter) + "_") + first;
        path = joinPath(directory, used);
    }
    name = used;

    const int handle = ::open(path.text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle < 0) {
        report(errors, "create", path, errno);
        return 0;
    }
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
    const bool written = writeAll(handle, data, count);
    const int writeError = errno;
    const bool closed = ::close(handle) == 0;
    if (!written || !closed) {
        report(errors, "write", path, written ? errno : writeError);
        return 0;
    }
    return 1;
}

bool isTextPart(const SharedString& contentType, bool textSetting) {
    if (textSetting) return true;
    const std::string_view type = contentType.view();
    return (type.size() >= 4 && strncasecmp(type.data(), "text", 4) == 0) ||
           strcasecmp(contentType.text(), "message/rfc822") == 0;
}

SharedString webAttachmentDirectory(const SharedString& cgiDirectory, const SharedString& user) {
    const SharedString base = joinPath(cgiDirectory, "vandra.tmp");
    ::mkdir(base.text(), 0700);  // one that exists already is what was wanted
    const SharedString own = base + "/~" + MailboxReader::safeFileName(user);
    ::mkdir(own.text(), 0700);
    return own;
}

}  // namespace vandra
