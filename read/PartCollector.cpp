#include "read/PartCollector.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/Text.h"
#include "read/HeaderInterpreter.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

std::string spoolDirectoryFor(const SharedString& asked) {
    return asked.empty() ? ContentBuffer::temporaryDirectory() : asked.str();
}

// The extension a saved file of this type usually has.
std::string_view extensionFor(std::string_view type) {
    struct Known {
        std::string_view type, extension;
    };
    static constexpr Known kKnown[] = {
        {"application/pdf", ".pdf"},
        {"application/zip", ".zip"},
        {"application/x-zip-compressed", ".zip"},
        {"application/gzip", ".gz"},
        {"application/x-gzip", ".gz"},
        {"application/json", ".json"},
        {"application/xml", ".xml"},
        {"application/msword", ".doc"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/pgp-signature", ".asc"},
        {"application/pgp-encrypted", ".pgp"},
        {"application/pgp-keys", ".asc"},
        {"application/pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-signature", ".p7s"},
        {"application/pkcs7-mime", ".p7m"},
        {"application/x-pkcs7-mime", ".p7m"},
        {"application/ics", ".ics"},
        {"image/jpeg", ".jpg"},
        {"image/svg+xml", ".svg"},
        {"audio/mpeg", ".mp3"},
        {"message/rfc822", ".eml"},
        {"message/global", ".eml"},
    };
    for (const Known& known : kKnown) {
        if (type == known.type) return known.extension;
    }
    // image/png, image/gif, audio/wav, video/mp4 ...: the subtype itself.
    const std::string_view subtype = type.substr(std::min(type.find('/') + 1, type.size()));
    const bool plain = !subtype.empty() && subtype.size() <= 5 &&
                       std::all_of(subtype.begin(), subtype.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                       });
    if (plain && (Text::startsWith(type, "image/") || Text::startsWith(type, "audio/") ||
                  Text::startsWith(type, "video/"))) {
        return subtype;
    }
    return ".bin";
}

}  // namespace

void PartCollector::begin(bool extract) {
    extract_ = extract;
    directory_ = spoolDirectoryFor(message_.spoolDirectory);
    message_.storeFailure = SharedString();
    out_ = &message_.body;
    bodyStart_ = inMemory_ = 0;
    generatedNames_ = 0;
}

void PartCollector::spool(ContentBuffer& buffer) {
    const std::size_t held = buffer.memoryBytes();
    if (!buffer.spill(directory_)) {
        noteFailure(buffer);
        return;
    }
    // held was measured before the spill, as that is what leaves memory; the minimum keeps the
    // unsigned count from wrapping below zero.
    inMemory_ -= std::min(inMemory_, held);
}

void PartCollector::noteFailure(const ContentBuffer& buffer) {
    // The first failure is the one kept; later ones do not replace its reason.
    if (!buffer.failed() || !message_.storeFailure.empty()) return;
    message_.storeFailure = SharedString("could not keep the message in '" + directory_ + "': ") +
                            SharedString(std::strerror(buffer.error()));
}

void PartCollector::store(ContentBuffer& buffer, std::string_view data) {
    if (data.empty()) return;
    // Tested before appending, so the bytes that would cross a limit already go to the file:
    // 262000 held and 144 new make exactly 262144 and stay in memory, one byte more spills.
    if (!buffer.spilled() && (buffer.size() + data.size() > ParserLimits::kMemoryPerPart ||
                              inMemory_ + data.size() > ParserLimits::kMemoryPerMessage)) {
        spool(buffer);
    }
    if (!buffer.spilled()) inMemory_ += data.size();
    buffer.append(data);
    // Checked here, in the path of every decoded line, before any call.
    if (buffer.failed()) noteFailure(buffer);
}

void PartCollector::keep(std::string_view data) {
    if (out_ != nullptr) store(*out_, data);
}

void PartCollector::dropTail(std::size_t count) {
    if (out_ == nullptr || out_ == &message_.body || count == 0) return;
    out_->truncate(out_->size() - std::min(count, out_->size()));
}

void PartCollector::keepContent(ContentBuffer&& content) {
    if (out_ == nullptr || content.empty()) return;
    // A failed target is not replaced, even when empty, so its failure state is not lost.
    if (out_->empty() && !out_->failed()) {
        *out_ = std::move(content);
        noteFailure(*out_);
        return;
    }
    ContentBuffer& target = *out_;
    content.forEachPiece([&](std::string_view piece) {
        store(target, piece);
        return !target.failed();
    });
    noteFailure(content);
}

void PartCollector::markBodyStart() {
    // While a part is the target, the earlier mark stays.
    if (out_ == &message_.body) bodyStart_ = message_.body.size();
}

ContentBuffer PartCollector::takeBodyTail() {
    ContentBuffer tail = message_.body.splitOff(bodyStart_);
    noteFailure(tail);
    noteFailure(message_.body);
    return tail;
}

bool PartCollector::startPart() {
    if (!extract_) return true;
    if (message_.partData.count() >= ParserLimits::kMaxParts) {
        out_ = nullptr;
        return false;
    }
    message_.partData.pushBack(ContentBuffer());
    // The target points into the list, so this entry must stay there until recordPart resets the
    // target.
    out_ = &*std::prev(message_.partData.end());
    return true;
}

void PartCollector::recordPart(Fill fill) {
    ParsedMessage& m = message_;
    if (!extract_) return;
    const int parts = m.partData.count();
    while (m.partNames.count() < parts) m.partNames.pushBack(SharedString());
    while (m.partTypes.count() < parts) {
        m.partTypes.pushBack(fill == Fill::absent ? SharedString() : SharedString(kOctetStream));
    }
    while (m.partIds.count() < parts) m.partIds.pushBack(SharedString());
    // The parts without a length are the last ones: found from the end, so
    // that recording a part costs the same however many came before.
    const int recorded = std::min(m.partLengths.count(), parts);
    auto name = std::prev(m.partNames.end(), parts - recorded);
    auto type = std::prev(m.partTypes.end(), parts - recorded);
    for (; name != m.partNames.end(); ++name, ++type) {
        const std::string media = HeaderInterpreter::mediaType(type->view());
        if (!name->empty() || HeaderInterpreter::isTextLike(media)) continue;
        std::string made = "attachment-" + std::to_string(++generatedNames_);
        const std::string_view extension = extensionFor(media);
        if (extension[0] != '.') made += '.';
        made += extension;
        *name = SharedString(made);
    }
    auto part = std::prev(m.partData.end(), parts - recorded);
    for (; part != m.partData.end(); ++part) {
        part->finishWriting();
        noteFailure(*part);
        const auto length = static_cast<long long>(part->size());
        m.partLengths.pushBack(length);
        m.partTotal += length;
    }
    out_ = &m.body;
}

void PartCollector::dropLastPart() {
    ParsedMessage& m = message_;
    ContentBuffer data;
    m.partData.popBack(data);
    long long length = 0;
    if (m.partLengths.popBack(length)) m.partTotal -= length;
    SharedString text;
    m.partNames.popBack(text);
    m.partTypes.popBack(text);
    m.partIds.popBack(text);
}

bool PartCollector::addPart(ContentBuffer data) {
    if (message_.partData.count() >= ParserLimits::kMaxParts) return false;
    noteFailure(data);
    message_.partData.pushBack(std::move(data));
    return true;
}

}  // namespace vandra
