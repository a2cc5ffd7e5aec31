// ScopedBodySource: hands a sender a body source (MessageSender's
// setBodySource) for the sends of one message and takes it back when the
// scope ends, however it ends, so that no later message goes out with a text
// that is not its own (or that is gone). A null source changes nothing.
#pragma once

#include <cstdint>

#include "codec/MessageSource.h"
#include "compose/MessageSender.h"

namespace vandra {

class ScopedBodySource {
public:
    ScopedBodySource(MessageSender& sender, const MessageSource* source, std::uint64_t length)
        : sender_(sender) {
        sender_.setBodySource(source, length);
    }
    ~ScopedBodySource() { sender_.setBodySource(nullptr, 0); }
    ScopedBodySource(const ScopedBodySource&) = delete;
    ScopedBodySource& operator=(const ScopedBodySource&) = delete;

private:
    MessageSender& sender_;
};

}  // namespace vandra
