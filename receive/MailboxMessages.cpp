#include "receive/MailboxMessages.h"

#include "base/ScopedValue.h"

namespace vandra {

MessageRef MailboxMessages::reference(unsigned number) {
    if (imap_ == nullptr) return MessageRef{number, number};
    const int n = static_cast<int>(number);
    return MessageRef{number, listed_ ? reader_.resultUid(n) : reader_.messageUid(n)};
}

Result MailboxMessages::fetchHeader(const MessageRef& message) {
    // After SORT or SEARCH the i-th listed message is not message number i:
    // its header is fetched by the UID it is shown and deleted by.
    if (!byUid()) return reader_.fetchHeader(static_cast<int>(message.number));
    const ScopedValue<int> headerOnly(reader_.parseMode, MailboxReader::kParseHeaderOnly);
    return imap_->fetchByUid(message.uid);
}

Result MailboxMessages::fetch(const MessageRef& message, const SharedString& section,
                              const SharedString& encoding) {
    if (imap_ == nullptr) return reader_.fetchMessage(static_cast<int>(message.number));
    if (section.empty()) return imap_->fetchByUid(message.uid);
    // The header first, so that the lines shown are the message's; the
    // section's parse then keeps those fields.
    Result header = fetchHeader(message);
    if (header.failed()) return header;
    const ScopedValue<int> keepFields(reader_.parseMode, MailboxReader::kParseKeepFields);
    return imap_->fetchSection(message.uid, section, encoding);
}

Result MailboxMessages::fetchStructure(const MessageRef& message) {
    // After SORT or SEARCH the i-th listed message is the one with that UID.
    return listed_ ? imap_->fetchStructureByUid(message.uid)
                   : imap_->fetchStructure(static_cast<int>(message.number));
}

long long MailboxMessages::size(const MessageRef& message) {
    return byUid() ? imap_->messageSizeByUid(message.uid)
                   : reader_.messageSize(static_cast<int>(message.number));
}

Result MailboxMessages::markDeleted(const MessageRef& message, bool undelete) {
    if (imap_ != nullptr) {
        return undelete ? imap_->undeleteByUid(message.uid) : imap_->deleteByUid(message.uid);
    }
    const int n = static_cast<int>(message.number);
    return undelete ? reader_.undeleteMessage(n) : reader_.deleteMessage(n);
}

}  // namespace vandra
