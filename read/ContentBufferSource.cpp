/*
 * Turns a ContentBuffer's stored error into errno and -1 before testing for the end, so even a
 * read past the end fails.
 */
#include "read/ContentBufferSource.h"

#include <cerrno>

namespace vandra {

long long ContentBufferSource::read(std::uint64_t offset, char* data, std::size_t length) const {
    if (buffer_.failed()) {
        errno = buffer_.error();
        return -1;
    }
    if (offset >= buffer_.size()) return 0;
    return buffer_.readAt(static_cast<std::size_t>(offset), data, length);
}

}  // namespace vandra
