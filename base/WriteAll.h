// writeAll: writes every byte of data to a file descriptor, across short
// writes and interrupted calls.
//
// Returns true when all of it was written. On a failed write it returns
// false with errno set; a descriptor that takes no byte without reporting an
// error (a write that returns 0) fails with EIO, so the loop always ends.
#pragma once

#include <string_view>

namespace vandra {

bool writeAll(int descriptor, std::string_view data);

}  // namespace vandra
