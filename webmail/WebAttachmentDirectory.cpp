/*
 * Builds the user's attachment path and creates its two levels, the shared one first because mkdir
 * makes only one level per call.
 */
#include "webmail/WebAttachmentDirectory.h"

#include <sys/stat.h>

#include "read/MailboxReader.h"
#include "settings/Settings.h"

namespace vandra {

SharedString webAttachmentDirectory(const SharedString& cgiDirectory, const SharedString& user) {
    // Without a CGI directory the path stays relative; joining "/" to an empty one would start it
    // at the root.
    const SharedString base = cgiDirectory.empty() ? SharedString(Settings::kWebFolderName)
                                                   : cgiDirectory + "/" + Settings::kWebFolderName;
    ::mkdir(base.text(), 0700);  // one that exists already is what was wanted
    const SharedString own = base + "/~" + MailboxReader::safeFileName(user);
    ::mkdir(own.text(), 0700);
    return own;
}

}  // namespace vandra
