/*
 * Makes foreign text fit to display by overwriting control bytes in a copy, so its length never
 * changes.
 */
#include "receive/ShownText.h"

#include "send/Report.h"

namespace vandra {

std::string ShownText::printable(std::string_view text, bool lines) {
    std::string shown(text);
    for (char& c : shown) {
        // Unsigned, so that bytes from 128 up do not compare as negative.
        const auto byte = static_cast<unsigned char>(c);
        const bool lineEnd = lines && (c == '\n' || c == '\r');
        if ((byte < 32 && c != '\t' && !lineEnd) || byte == 127) c = '?';
    }
    return shown;
}

std::string ShownText::lastReply(const MailboxReader& reader) {
    return printableLine(std::string_view(reader.replyLine.data()));
}

}  // namespace vandra
