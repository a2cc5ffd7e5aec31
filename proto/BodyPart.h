// BodyPart: one entry of a message's body structure as the IMAP server
// describes it (RFC 3501 BODYSTRUCTURE).
//
// number is the section to fetch the part with ("TEXT" for the body of the
// message itself, "1", "1.2", ...); mimeType is type "/" subtype (a container
// is "MULTIPART/" and its subtype in capitals, an attached message
// "MESSAGE/RFC822"); charset and name come from the type's parameters,
// disposition and fileName from the Content-Disposition. size is the encoded
// size in bytes (0 for a container); spare is not used by the server's data.
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct BodyPart {
    SharedString number;
    SharedString mimeType;
    SharedString charset;
    SharedString encoding;
    SharedString name;
    SharedString disposition;
    SharedString fileName;
    int size = 0;
    int spare = 0;
};

}  // namespace vandra
