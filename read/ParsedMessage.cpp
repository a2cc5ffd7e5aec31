/*
 * Gives parsed header values as display text, with a default where some of them are empty, and
 * hands the extracted parts out one by one. The text accessors change nothing, while
 * nextPartContent takes the front entry off all five part lists together and overwrites
 * partLength, partName, contentId, contentType and charset with that part's values. A caller that
 * needs the message's own values must read them before the first part. nextPart goes the same way,
 * then loads the part into a string.
 */
#include "read/ParsedMessage.h"

#include <utility>

#include "read/ParserLimits.h"

namespace vandra {

namespace {

SharedString orDefault(const SharedString& value, const char* fallback) {
    return value.empty() ? SharedString(fallback) : value;
}

}  // namespace

SharedString ParsedMessage::subjectText() const {
    return orDefault(subject, "[no subject]");
}

SharedString ParsedMessage::toText() const {
    return orDefault(to, "[unknown]");
}

SharedString ParsedMessage::ccText() const {
    return cc;
}

SharedString ParsedMessage::fromText() const {
    if (!from.empty()) return from;
    return orDefault(replyTo, "[unknown]");
}

SharedString ParsedMessage::replyToText() const {
    if (!replyTo.empty()) return replyTo;
    return orDefault(from, "[unknown]");
}

SharedString ParsedMessage::dateText() const {
    return orDefault(date, "[unknown]");
}

SharedString ParsedMessage::partNameText() const {
    return partName;
}

SharedString ParsedMessage::dispositionNotificationToText() const {
    return dispositionNotificationTo;
}

SharedString ParsedMessage::sensitivityText() const {
    return sensitivity;
}

SharedString ParsedMessage::importanceText() const {
    switch (importance) {
        case kImportanceHigh:
            return "High";
        case kImportanceLow:
            return "Low";
        case kImportanceNormal:
            return "Normal";
        default:
            return SharedString();
    }
}

// The type ends at the first ";" or line end, or after 255 characters: "text/html; charset=utf-8"
// gives "text/html". A blank before the ";" stays in the result.
SharedString ParsedMessage::mainType() const {
    if (contentType.empty()) return "text/plain";
    const std::string_view type = contentType.view();
    std::size_t stop = 0;
    while (stop < type.size() &&
           stop < static_cast<std::size_t>(ParserLimits::kMaxParameterLength) &&
           type[stop] != ';' && type[stop] != '\r' && type[stop] != '\n') {
        ++stop;
    }
    return SharedString(type.substr(0, stop));
}

SharedString ParsedMessage::bodyText() const {
    return SharedString(body.str());
}

std::optional<std::string> ParsedMessage::nextPart() {
    std::optional<ContentBuffer> data = nextPartContent();
    if (!data) return std::nullopt;
    return data->str();
}

std::optional<ContentBuffer> ParsedMessage::nextPartContent() {
    ContentBuffer data;
    if (!partData.popFront(data)) return std::nullopt;
    const auto held = static_cast<long long>(data.size());
    long long length = held;
    partLengths.popFront(length);
    // A length below 0 or above the bytes held gives way to the held size: with 10 bytes held, 12
    // becomes 10, while 7 cuts the data to 7.
    if (length < 0 || length > held) length = held;
    data.truncate(static_cast<std::size_t>(length));
    partLength = length;

    SharedString name;
    partNames.popFront(name);
    partName = name;
    SharedString id;
    partIds.popFront(id);
    contentId = id;
    SharedString type;
    partTypes.popFront(type);
    contentType = type;
    const std::string_view typeText = type.view();
    // The match is case-sensitive and takes all that follows it: "text/html; charset=utf-8; x=1"
    // gives "utf-8; x=1".
    const std::size_t at = typeText.find("charset=");
    charset = at == std::string_view::npos ? SharedString() : SharedString(typeText.substr(at + 8));
    return std::optional<ContentBuffer>(std::move(data));
}

// partLength and partTotal keep their values.
void ParsedMessage::clearParts() {
    partData.clear();
    partLengths.clear();
    partNames.clear();
    partTypes.clear();
    partIds.clear();
    body.clear();
}

// The header dictionary, importance, droppedContent and storeFailure are left as they are.
void ParsedMessage::clearHeaderFields() {
    subject = replyTo = from = to = cc = date = SharedString();
    contentType = wordCharset = charset = partName = SharedString();
    dispositionNotificationTo = sensitivity = SharedString();
    contentId = contentLocation = contentBase = SharedString();
    messageId = references = SharedString();
}

}  // namespace vandra
