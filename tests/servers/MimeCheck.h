// MimeCheck: a stored message as another MIME implementation (Python's email
// package, through tests/compose/mime_check.py) sees it.
//
//   const MimeParts parts = MimeCheck::parse(Maildir::read(file));
//   EXPECT_EQ(parts.outline, "0 multipart/mixed - -\n1 text/plain - 0\n...");
//   EXPECT_EQ(parts.leaves[1], attachmentBytes);
//
// outline has one line per part, "<depth> <type> <file name or -> <leaf or ->",
// in walk order (and "DEFECT ..." lines for what the parser found wrong);
// leaves holds each leaf's decoded bytes.
#pragma once

#include <string>
#include <vector>

namespace vandra::test {

struct MimeParts {
    std::string outline;
    std::vector<std::string> leaves;
};

class MimeCheck {
public:
    static MimeParts parse(const std::string& message);
};

}  // namespace vandra::test
