// QueueEntry: one message kept in the send queue, with its envelope.
//
// An entry file is written by this program alone (MessageQueue) and holds a
// header block, then the composed message exactly as it goes out in DATA
// (CR LF line ends, no transparency dots, no end line):
//   VANDRA-QUEUE 1
//   From: <sender>          the envelope sender ("<>" for none)
//   To: <address>           one line per recipient (DSN asked for)
//   Bcc: <address>          one line per blind recipient
//   Length: <n>             the bytes of the message that follow
//   (empty line)
// every line ending in CR LF. format builds that block.
//
// open reads an entry back with bounds checks: the header block must end
// within kHeaderLimit bytes, every line must be of the form above (at most
// kLineLimit bytes, no NUL), there must be at least one recipient, and
// Length must be exactly what follows in the file. A damaged entry gives
// false and why() says what is wrong, so that it is never sent in part. An
// entry that was opened is a MessageSource of its message bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/MessageSource.h"

namespace vandra {

class QueueEntry : public MessageSource {
public:
    static constexpr std::size_t kHeaderLimit = 1024 * 1024;
    static constexpr std::size_t kLineLimit = 2048;
    static constexpr const char* kMagic = "VANDRA-QUEUE 1";

    struct Recipient {
        std::string address;
        bool blind = false;
    };

    QueueEntry() = default;
    ~QueueEntry() override;
    QueueEntry(const QueueEntry&) = delete;
    QueueEntry& operator=(const QueueEntry&) = delete;

    static std::string format(std::string_view sender, const std::vector<Recipient>& recipients,
                              std::uint64_t length);

    bool open(const std::string& path);
    const std::string& why() const { return why_; }
    const std::string& sender() const { return sender_; }
    const std::vector<Recipient>& recipients() const { return recipients_; }

    std::uint64_t size() const override { return length_; }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override;

    // Parses a header block (without the message); false with why() set.
    bool parseHeader(std::string_view block);

private:
    bool damaged(std::string reason);

    int handle_ = -1;
    std::uint64_t bodyOffset_ = 0;
    std::uint64_t length_ = 0;
    std::string sender_;
    std::vector<Recipient> recipients_;
    std::string why_;
};

}  // namespace vandra
