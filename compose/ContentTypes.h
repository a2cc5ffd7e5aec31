// ContentTypes: the content type of an attachment, chosen from its file name.
//
// The extension is the text from the last "." of the name, compared without
// regard to case; the first rule that matches wins:
//   binaryAttachments set, or no "." in the name   application/octet-stream, binary
//   ".htm..." (".htm", ".html")                     text/html
//   ".txt", or any extension with textAttachments   text/plain
//   ".gif" ".jpg" ".png" ".tif..."                  image/gif, jpeg, png, tiff
//   ".pdf" ".zip"                                   application/pdf, x-zip-compressed
//   anything else                                   application/octet-stream, binary
// A part is sent as text when it is not marked binary and its type is "text/...";
// everything else is sent as binary data (base64 or uuencode).
#pragma once

#include <string_view>

namespace vandra {

class ContentTypes {
public:
    struct Choice {
        const char* type;  // static text
        bool binary;       // adds "; type=Binary" to the Content-Type line
        bool isText() const;
    };

    // name is a bare file name (no directory part).
    static Choice forName(std::string_view name, bool binaryAttachments, bool textAttachments);
};

}  // namespace vandra
