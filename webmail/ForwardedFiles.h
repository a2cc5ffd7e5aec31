// ForwardedFiles: the attachments a forward keeps, sent from the files the
// web mail saved for the user when it showed the forward form, never through
// the browser again.
//
// formRows writes one checked box (field kField, the saved file's name as its
// value) per saved attachment into the forward form; the user may untick
// one. attach adds the files that a send's fields name to the sender: each
// value must be a file name as the web mail saves them (no separator, not
// "..", no control character) of a regular file (not a link) in the user's
// own folder. A value that is anything else, or names a file that is not
// there, refuses the whole send: a forward never goes out without an
// attachment the user asked for, and no form can attach any other file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/SharedString.h"

namespace vandra {

class MessageSender;

class ForwardedFiles {
public:
    static constexpr const char* kField = "vandra_forward";

    struct Saved {
        SharedString name;
        std::size_t length = 0;
    };

    static std::string formRows(const std::vector<Saved>& files);
    // fields: "name=value" texts of the post. False (and why) when one named
    // file may not be attached; nothing is added then.
    static bool attach(const std::vector<std::string>& fields, const SharedString& userDirectory,
                       MessageSender& sender, std::string& why);
};

}  // namespace vandra
