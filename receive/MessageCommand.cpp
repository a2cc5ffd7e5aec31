#include "receive/MessageCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/CleanupList.h"
#include "base/WriteAll.h"
#include "read/ContentBuffer.h"

namespace vandra {

namespace {

// 'text' for the shell: every quote closes, escapes and reopens.
std::string shellQuoted(const std::string& text) {
    // For example, it's becomes 'it'\''s', which the shell reads back as one word.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

int pipeMessageToCommand(const SharedString& command, std::string_view message, bool feed) {
    return pipeMessageToCommand(command, ContentBuffer(std::string(message)), feed);
}

int pipeMessageToCommand(const SharedString& command, const ContentBuffer& message, bool feed) {
    std::string path = ContentBuffer::temporaryDirectory() + "/vandraXXXXXX";
    const int handle = ::mkstemp(path.data());
    if (handle < 0) return -1;
    // A signal that ends the run while the command works removes it too.
    const CleanupList::Entry pending(path);
    int writeError = 0;
    const bool written = message.forEachPiece([handle, &writeError](std::string_view piece) {
        if (writeAll(handle, piece)) return true;
        writeError = errno;
        return false;
    }) && !message.failed();
    if (!written && writeError == 0) writeError = message.failed() ? message.error() : EIO;
    if (::close(handle) != 0 || !written) {
        ::unlink(path.c_str());
        errno = written ? errno : writeError;
        return -1;
    }

    const std::string line = command.str() + " " + (feed ? "<" : "") + " " + shellQuoted(path);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int status = std::system(line.c_str());
    ::unlink(path.c_str());
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace vandra
