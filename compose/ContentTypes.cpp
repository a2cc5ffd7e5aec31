/*
 * Picks an attachment's content type by testing its extension against a chain of rules in which
 * the order decides. forName keeps no state and returns a Choice that points at string literals,
 * so a result stays valid for the whole run; isText then tells whether that Choice goes out as
 * text.
 */
#include "compose/ContentTypes.h"

#include <cstring>

#include "base/Text.h"

namespace vandra {

bool ContentTypes::Choice::isText() const {
    return !binary && std::strncmp(type, "text/", 5) == 0;
}

ContentTypes::Choice ContentTypes::forName(std::string_view name, bool binaryAttachments,
                                           bool textAttachments) {
    static constexpr Choice kOctets{"application/octet-stream", true};
    if (binaryAttachments) return kOctets;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kOctets;
    // The dot stays in the extension: "a.tar.gz" gives ".gz", which matches no rule and ends as
    // octets.
    const std::string_view extension = name.substr(dot);

    if (Text::startsWithNoCase(extension, ".htm")) return {"text/html", false};
    // Stands after the ".htm" rule, so textAttachments leaves HTML as text/html, but before the
    // image rules, so it turns "a.gif" into text/plain.
    if (textAttachments || Text::equalsNoCase(extension, ".txt")) return {"text/plain", false};
    if (Text::equalsNoCase(extension, ".gif")) return {"image/gif", false};
    if (Text::equalsNoCase(extension, ".jpg")) return {"image/jpeg", false};
    if (Text::equalsNoCase(extension, ".png")) return {"image/png", false};
    if (Text::startsWithNoCase(extension, ".tif")) return {"image/tiff", false};
    if (Text::equalsNoCase(extension, ".pdf")) return {"application/pdf", false};
    if (Text::equalsNoCase(extension, ".zip")) return {"application/x-zip-compressed", false};
    return kOctets;
}

}  // namespace vandra
