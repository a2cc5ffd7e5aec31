// MailboxMessages: the current reader's messages addressed by MessageRef.
//
// reference gives the ref of the number-th message of the walk. After
// setListed (a sort or search gave the order) the number-th message is the
// number-th result, so its header, structure and size are asked for by UID;
// before it they are asked for by number. In IMAP mode messages are always
// fetched whole and deleted by UID; elsewhere by number. Each operation
// returns the reader's Result (a fetch succeeds only for a message read
// whole, a deletion only once the server took it); size returns the size in
// bytes (0 when unknown). fetchHeader leaves the reader's parse mode as it
// found it.
#pragma once

#include "base/SharedString.h"
#include "proto/ImapReader.h"
#include "read/MailboxReader.h"
#include "receive/MessageRef.h"

namespace vandra {

class MailboxMessages {
public:
    // imap is the reader when it is the IMAP one, else null.
    MailboxMessages(MailboxReader& reader, ImapReader* imap) : reader_(reader), imap_(imap) {}

    // The messages are walked in the order of the last sort or search.
    void setListed() { listed_ = true; }

    MessageRef reference(unsigned number);
    Result fetchHeader(const MessageRef& message);
    // The whole message in the reader's parse mode; with a section (IMAP
    // only) the header first, then that section decoded by encoding.
    Result fetch(const MessageRef& message, const SharedString& section,
                 const SharedString& encoding);
    // The body structure into the IMAP reader's bodyParts (IMAP only).
    Result fetchStructure(const MessageRef& message);
    long long size(const MessageRef& message);
    Result markDeleted(const MessageRef& message, bool undelete);

private:
    bool byUid() const { return imap_ != nullptr && listed_; }

    MailboxReader& reader_;
    ImapReader* imap_;
    bool listed_ = false;
};

}  // namespace vandra
