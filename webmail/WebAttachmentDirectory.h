// webAttachmentDirectory: the per-user folder of the web mail, where the
// attachments of the messages a user views are saved and downloaded from.
//
// The folder is the CGI directory, "vandra.tmp", then "~" and the user name
// made safe as a file name (no separators, no name of dots alone), so that no
// user name reaches outside it or into another user's folder. Each level is
// created private (0700) when missing; one that exists already is used as it
// is. Returns the folder's path.
#pragma once

#include "base/SharedString.h"

namespace vandra {

SharedString webAttachmentDirectory(const SharedString& cgiDirectory, const SharedString& user);

}  // namespace vandra
