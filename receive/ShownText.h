// ShownText: mail and server text made fit for a terminal or a log.
//
// printable replaces every control character (below 32, and 127) other than
// tab by "?"; with lines, line feed and carriage return stay too, so that
// message text keeps its line structure. lastReply is the reader's last
// reply line without its line end, made printable the same way.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "read/MailboxReader.h"

namespace vandra {

class ShownText {
public:
    static std::string printable(std::string_view text, bool lines = false);
    static std::string printable(const SharedString& text) { return printable(text.view()); }
    static std::string lastReply(const MailboxReader& reader);
};

}  // namespace vandra
