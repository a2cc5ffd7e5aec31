// A large folder for the browsing benchmarks: numberedMessage gives message
// number i, with the header fields of real mail (a Received line among
// them) and twenty body lines, the numbers making every From, Subject and
// Message-ID its own; dovecotWithNumberedFolder starts the harness's Dovecot
// with messages 1 to count in alice's INBOX.
#pragma once

#include <memory>
#include <string>

#include "DovecotServer.h"

namespace vandra::test {

std::string numberedMessage(int i);

// The server, or null and error ("Dovecot: ..." or "deliver: ...").
std::unique_ptr<DovecotServer> dovecotWithNumberedFolder(int count, std::string& error);

}  // namespace vandra::test
