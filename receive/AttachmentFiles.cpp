#include "receive/AttachmentFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/CleanupList.h"
#include "base/WriteAll.h"
#include "read/ContentBuffer.h"
#include "receive/ShownText.h"
#include "settings/Settings.h"

namespace vandra {

namespace {

SharedString joinPath(const SharedString& directory, const SharedString& name) {
    return directory.empty() ? name : directory + "/" + name;
}

void report(std::ostream& errors, const char* what, const SharedString& path,
            std::string_view reason) {
    // The name comes from the mail: its control bytes are shown, not sent to
    // the terminal.
    errors << "Could not " << what << " attachment file: '" << ShownText::printable(path)
           << "': " << reason << std::endl;
}

void report(std::ostream& errors, const char* what, const SharedString& path, int error) {
    report(errors, what, path, std::strerror(error));
}

// The files this program reads as its own in its working directory (the
// configuration) or creates there (the web mail's folder).
bool isOwnFileName(const SharedString& name) {
    for (const char* own : {Settings::kSiteFileName, Settings::kWebFolderName}) {
        if (strcasecmp(name.text(), own) == 0) return true;
    }
    return false;
}

// Gives the finished file at temporary the name path, never replacing
// anything of that name (a file, a link, a FIFO): 1, 0 when the name is
// taken, -1 with errno set on any other failure. The temporary name is gone
// after 1.
int claim(const std::string& temporary, const SharedString& path) {
    if (::link(temporary.c_str(), path.text()) == 0) {
        ::unlink(temporary.c_str());
        return 1;
    }
    if (errno == EEXIST) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
    // A file system without hard links may still rename without replacing.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.text(), RENAME_NOREPLACE) == 0) {
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// The folder's entry for a new name on disk, before the server's copy may go.
bool syncDirectory(const SharedString& directory) {
    const int handle =
        ::open(directory.empty() ? "." : directory.text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return false;
    const bool synced = ::fsync(handle) == 0;
    const int error = errno;
    ::close(handle);
    errno = error;
    return synced;
}

// The creation mode 0644 as the process's umask lets it be.
mode_t fileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0644 & ~mask;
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

namespace {

// Where one part is saved: the bytes go under a temporary name in the
// folder (on the run's cleanup list), are synced, and the file then takes
// the part's name (with unique, the first free one, claimed without ever
// replacing anything), so that neither a failed write nor an ended run
// leaves a part file, empty or cut, under a name. With sync the folder is
// synced last: after 1 the file survives a crash. fill writes the bytes into an
// open temporary file; link, when given, may instead give the content's own
// file the temporary name (1), or decline (0, the bytes are written then),
// or fail (-1).
Result notCreated(const SharedString& path, int error) {
    return Result::failure(Result::Kind::local, "creating the attachment file", path.str(), error);
}

Result notWritten(const SharedString& path, int error) {
    return Result::failure(Result::Kind::local, "writing the attachment file", path.str(), error);
}

Result savePart(const SharedString& directory, SharedString& name, bool unique, bool sync,
                std::ostream& errors, const std::function<bool(int)>& fill,
                const std::function<int(const std::string&)>& link) {
    SharedString first = attachmentBaseName(name);
    if (isOwnFileName(first)) {
        const SharedString renamed = "attachment_" + first;
        errors << "WARNING: attachment '" << first << "' saved as '" << renamed
               << "': that name is the program's own" << std::endl;
        first = renamed;
    }
    SharedString used = first;
    SharedString path = joinPath(directory, used);
    name = used;
    if (!unique) {
        // Only a regular file is replaced: a link, a FIFO or a device of
        // that name stays as it is.
        struct stat info;
        if (::lstat(path.text(), &info) == 0 && !S_ISREG(info.st_mode)) {
            report(errors, "create", path, "not a regular file");
            return notCreated(path, EEXIST);
        }
    }

    std::string temporary = joinPath(directory, ".vandra-XXXXXX").str();
    int handle = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (handle < 0) {
        const int why = errno;
        report(errors, "create", path, why);
        return notCreated(path, why);
    }
    std::optional<CleanupList::Entry> pending;
    pending.emplace(temporary);
    bool written = false;
    int error = 0;
    if (link) {
        // The fresh name is freed for the content's file to take; should
        // anything take it meanwhile, the link fails and the bytes are
        // written after all.
        ::unlink(temporary.c_str());
        const int linked = link(temporary);
        ::close(handle);
        handle = -1;
        if (linked == 1) {
            // The content's file is open for reading and writing elsewhere;
            // this handle is for the mode and the sync.
            handle = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            written =
                handle >= 0 && ::fchmod(handle, fileMode()) == 0 && (!sync || ::fsync(handle) == 0);
            error = errno;
        } else {
            std::string again = joinPath(directory, ".vandra-XXXXXX").str();
            handle = ::mkostemp(again.data(), O_CLOEXEC);
            if (handle < 0) {
                const int why = errno;
                report(errors, "create", path, why);
                return notCreated(path, why);
            }
            pending.reset();
            pending.emplace(again);
            temporary = again;
        }
    }
    if (handle >= 0 && !written && error == 0) {
        written =
            ::fchmod(handle, fileMode()) == 0 && fill(handle) && (!sync || ::fsync(handle) == 0);
        error = errno;
    }
    if (handle >= 0 && ::close(handle) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        report(errors, "write", path, error != 0 ? error : EIO);
        return notWritten(path, error != 0 ? error : EIO);
    }
    if (unique) {
        for (int counter = 1;; ++counter) {
            const int claimed = claim(temporary, path);
            if (claimed == 1) break;
            if (claimed < 0 || counter == INT_MAX) {
                const int why = claimed < 0 ? errno : EEXIST;
                ::unlink(temporary.c_str());
                report(errors, "create", path, why);
                return notCreated(path, why);
            }
            used = SharedString("Copy" + std::to_string(counter) + "_") + first;
            path = joinPath(directory, used);
        }
    } else if (::rename(temporary.c_str(), path.text()) != 0) {
        const int why = errno;
        ::unlink(temporary.c_str());
        report(errors, "create", path, why);
        return notCreated(path, why);
    }
    name = used;
    if (sync && !syncDirectory(directory)) {
        const int why = errno;
        report(errors, "write", path, why);
        return notWritten(path, why);
    }
    // Without sync nothing rests on the file yet: the server keeps its copy.
    return Result::committed(sync ? Result::Commit::fileSynced : Result::Commit::nothingToDo);
}

}  // namespace

Result saveAttachment(const SharedString& directory, SharedString& name, const char* data,
                      int length, bool /*textMode*/, bool unique, std::ostream& errors, bool sync) {
    const std::size_t count = length > 0 && data != nullptr ? static_cast<std::size_t>(length) : 0;
    return savePart(
        directory, name, unique, sync, errors,
        [data, count](int handle) { return writeAll(handle, std::string_view(data, count)); },
        nullptr);
}

Result saveAttachment(const SharedString& directory, SharedString& name,
                      const ContentBuffer& content, bool /*textMode*/, bool unique,
                      std::ostream& errors, bool sync) {
    const auto fill = [&content](int handle) {
        int error = 0;
        const bool whole = content.forEachPiece([handle, &error](std::string_view piece) {
            if (writeAll(handle, piece)) return true;
            error = errno;
            return false;
        });
        if (whole && content.failed()) error = content.error();
        if (whole && !content.failed()) return true;
        errno = error != 0 ? error : EIO;
        return false;
    };
    if (content.failed()) {
        const SharedString path = joinPath(directory, attachmentBaseName(name));
        report(errors, "write", path, std::strerror(content.error()));
        return notWritten(path, content.error());
    }
    std::function<int(const std::string&)> link;
    if (content.spilled()) {
        link = [&content](const std::string& path) { return content.linkInto(path); };
    }
    return savePart(directory, name, unique, sync, errors, fill, link);
}

bool isTextPart(const SharedString& contentType, bool textSetting) {
    if (textSetting) return true;
    const std::string_view type = contentType.view();
    return (type.size() >= 4 && strncasecmp(type.data(), "text", 4) == 0) ||
           strcasecmp(contentType.text(), "message/rfc822") == 0;
}

}  // namespace vandra
