// TextSource: a MessageSource over bytes already in memory (a batch text
// given as a string). The bytes are borrowed: they must outlive the source.
#pragma once

#include <string_view>

#include "codec/MessageSource.h"

namespace vandra {

class TextSource : public MessageSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}

    std::uint64_t size() const override { return text_.size(); }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override;

private:
    std::string_view text_;
};

}  // namespace vandra
