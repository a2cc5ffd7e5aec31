// Attachment files: where the parts of a received message that carry a file
// name are written, and under which name.
//
// saveAttachment writes one part (its decoded bytes) into a directory (the
// current directory when empty). Only the text after the name's last "\",
// "/" or ":" is used, and a name that is then empty or ".." becomes
// "attachment", so no name from mail can leave its directory. A name that is
// one of the program's own files ("vandra.txt", "vandra.tmp", in any case)
// gets "attachment_" before it, with a warning on errors. An existing
// regular file is replaced; anything else of that name (a link, a FIFO) is
// left alone and the part is not saved. With unique the name becomes
// Copy1_name, Copy2_name and so on (each built from the first name, never
// from an earlier copy name) until one is free, and the free one is taken by
// linking the finished file to it (or renaming without replacing, where the
// file system has no links): nothing of that name is ever replaced or
// written through, and a run that ends early claims no name. The bytes are
// written to a temporary file in the directory (removed by TERM, INT and
// HUP), synced, and the file takes the name once it is whole; the directory
// is synced then too, so that after 1 the part survives a crash. Without
// sync (the server keeps its copy of the message: nothing is lost at a
// crash) both syncs are left out, as they cost a wait for the disk.
// The name argument is replaced by the name actually used, for the caller's
// listing and links. Files get mode 0644 (less the umask); text mode writes
// the same bytes here (the platform's line end is already the parser's).
// A part given as a ContentBuffer is written piece by piece; when it is in a
// private file on the folder's file system, that file takes the name
// instead, so that a large part is never copied. A buffer that failed (its
// bytes could not all be kept) is not saved.
//
// Results: a success when the whole part was written and took its name
// (with sync: synced with its folder, Result::Commit::fileSynced); a local
// failure ("creating the attachment file" or "writing the attachment
// file", the path as its line, the errno) when the file could not be
// created or not be written to the end, after a line on errors:
// "Could not create attachment file: '<path>': <reason>" (or "Could not write
// attachment file: ..."). Nothing is thrown.
//
// isTextPart is the text-mode rule of the callers.
#pragma once

#include <iosfwd>

#include "base/Result.h"
#include "base/SharedString.h"

namespace vandra {

class ContentBuffer;

Result saveAttachment(const SharedString& directory, SharedString& name, const char* data,
                      int length, bool textMode, bool unique, std::ostream& errors,
                      bool sync = true);
Result saveAttachment(const SharedString& directory, SharedString& name,
                      const ContentBuffer& content, bool textMode, bool unique,
                      std::ostream& errors, bool sync = true);

// The file name part of a name from mail (see above).
SharedString attachmentBaseName(const SharedString& name);

// True for a content type that begins with "text" or is "message/rfc822"
// (case-insensitive), or when textSetting ("-text") is on.
bool isTextPart(const SharedString& contentType, bool textSetting);

}  // namespace vandra
