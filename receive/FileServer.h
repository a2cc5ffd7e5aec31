// FileServer: the file server's answers: the index of its directory and the
// checked path of a requested file.
//
// fileIndex lists the regular files of the directory (DirectoryScan with
// "*.*", no descent), one line each: the name, a blank, as many "." as 50
// minus the length of the full path "<directory>/<name>" (none from 50 on), a
// blank, the size in KiB as "%8ld", "K   " and the file's time as ctime
// writes it (ending in "\n"); the text starts with "FILE INDEX:\r\n\r\n" and
// ends with "\r\n". Entries that resolve to a place outside the directory
// (symbolic links) are left out.
//
// fetchPath decides on a requested name. Refused: a name holding "..",
// "/" or "\" (absolute names included), and a name whose file resolves,
// through symbolic links, to a place outside the directory. Unknown: nothing
// (no regular file) at that path. Otherwise the path "<directory>/<name>".
#pragma once

#include <string>

#include "base/SharedString.h"

namespace vandra {

inline constexpr int kIndexNameWidth = 50;

std::string fileIndex(const SharedString& directory);

enum class FetchCheck { ok, refused, unknown };

FetchCheck fetchPath(const SharedString& directory, const SharedString& name, SharedString& path);

}  // namespace vandra
