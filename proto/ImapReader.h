// ImapReader: a mailbox reader; its commands arrive with the reading work.
#pragma once

#include "read/MailboxReader.h"

namespace vandra {

class ImapReader : public MailboxReader {};

}  // namespace vandra
