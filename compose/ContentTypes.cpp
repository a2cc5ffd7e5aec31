#include "compose/ContentTypes.h"

#include <cctype>
#include <cstring>

namespace vandra {

namespace {

bool equalsNoCase(std::string_view text, std::string_view other) {
    if (text.size() != other.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool ContentTypes::Choice::isText() const {
    return !binary && std::strncmp(type, "text/", 5) == 0;
}

ContentTypes::Choice ContentTypes::forName(std::string_view name, bool binaryAttachments,
                                           bool textAttachments) {
    static constexpr Choice kOctets{"application/octet-stream", true};
    if (binaryAttachments) return kOctets;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kOctets;
    const std::string_view extension = name.substr(dot);

    if (startsWithNoCase(extension, ".htm")) return {"text/html", false};
    if (textAttachments || equalsNoCase(extension, ".txt")) return {"text/plain", false};
    if (equalsNoCase(extension, ".gif")) return {"image/gif", false};
    if (equalsNoCase(extension, ".jpg")) return {"image/jpeg", false};
    if (equalsNoCase(extension, ".png")) return {"image/png", false};
    if (startsWithNoCase(extension, ".tif")) return {"image/tiff", false};
    if (equalsNoCase(extension, ".pdf")) return {"application/pdf", false};
    if (equalsNoCase(extension, ".zip")) return {"application/x-zip-compressed", false};
    return kOctets;
}

}  // namespace vandra
