// Pop3Reader: a mailbox reader; its commands arrive with the reading work.
#pragma once

#include "read/MailboxReader.h"

namespace vandra {

class Pop3Reader : public MailboxReader {};

}  // namespace vandra
