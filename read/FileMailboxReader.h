// FileMailboxReader: reads one message from a local file ("-mail").
#pragma once

#include "read/MailboxReader.h"

namespace vandra {

class FileMailboxReader : public MailboxReader {};

}  // namespace vandra
