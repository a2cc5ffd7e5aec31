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
#include <string_view>

#include "read/MailboxReader.h"
#include "settings/Settings.h"

namespace vandra {

namespace {

// The web mail's folder of saved attachments, below the CGI directory.
constexpr const char* kWebFolder = "vandra.tmp";

SharedString joinPath(const SharedString& directory, const SharedString& name) {
    return directory.empty() ? name : directory + "/" + name;
}

void report(std::ostream& errors, const char* what, const SharedString& path,
            std::string_view reason) {
    errors << "Could not " << what << " attachment file: '" << path << "': " << reason << std::endl;
}

void report(std::ostream& errors, const char* what, const SharedString& path, int error) {
    report(errors, what, path, std::strerror(error));
}

// The files this program reads as its own in its working directory (the
// configuration) or creates there (the web mail's folder).
bool isOwnFileName(const SharedString& name) {
    for (const char* own : {Settings::kSiteFileName, kWebFolder}) {
        if (strcasecmp(name.text(), own) == 0) return true;
    }
    return false;
}

// Creates path as a new empty file (never through a link): 1, 0 when the
// name is taken, -1 with errno set on any other failure.
int reserve(const SharedString& path) {
    const int handle =
        ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (handle < 0) return errno == EEXIST ? 0 : -1;
    ::close(handle);
    return 1;
}

// The creation mode 0644 as the process's umask lets it be.
mode_t fileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0644 & ~mask;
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
    SharedString first = attachmentBaseName(name);
    if (isOwnFileName(first)) {
        const SharedString renamed = "attachment_" + first;
        errors << "WARNING: attachment '" << first << "' saved as '" << renamed
               << "': that name is the program's own" << std::endl;
        first = renamed;
    }
    SharedString used = first;
    SharedString path = joinPath(directory, used);
    bool reserved = false;
    if (unique) {
        // The free name is taken by creating it, so that neither a link nor
        // a file made meanwhile is ever written through.
        for (int counter = 1;; ++counter) {
            const int taken = reserve(path);
            if (taken < 0 || (taken == 0 && counter == INT_MAX)) {
                report(errors, "create", path, taken < 0 ? errno : EEXIST);
                return 0;
            }
            if (taken == 1) break;
            used = SharedString("Copy" + std::to_string(counter) + "_") + first;
            path = joinPath(directory, used);
        }
        reserved = true;
    } else {
        // Only a regular file is replaced: a link, a FIFO or a device of
        // that name stays as it is.
        struct stat info;
        if (::lstat(path.text(), &info) == 0 && !S_ISREG(info.st_mode)) {
            report(errors, "create", path, "not a regular file");
            return 0;
        }
    }
    name = used;

    // The file is written under a temporary name in the same folder and
    // takes its own name when whole: a failed write leaves no part file.
    std::string temporary = joinPath(directory, ".vandra-XXXXXX").str();
    const int handle = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (handle < 0) {
        const int error = errno;
        if (reserved) ::unlink(path.text());
        report(errors, "create", path, error);
        return 0;
    }
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
    bool written = ::fchmod(handle, fileMode()) == 0 && writeAll(handle, data, count);
    int error = errno;
    if (::close(handle) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), path.text()) != 0) {
        ::unlink(temporary.c_str());
        if (reserved) ::unlink(path.text());
        report(errors, "create", path, errno);
        return 0;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        if (reserved) ::unlink(path.text());
        report(errors, "write", path, error);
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
    const SharedString base = joinPath(cgiDirectory, kWebFolder);
    ::mkdir(base.text(), 0700);  // one that exists already is what was wanted
    const SharedString own = base + "/~" + MailboxReader::safeFileName(user);
    ::mkdir(own.text(), 0700);
    return own;
}

}  // namespace vandra
