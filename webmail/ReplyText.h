// ReplyText: the text a reply quotes and a forward carries, chosen among the
// texts of a message as they are read.
//
// offer takes the message's body and each part without a name, with its
// content type: the first plain text that is not empty wins; without one,
// the first HTML text, turned into plain text by the composer's converter
// (htmlToText), so that a reply never quotes HTML source. Either is
// converted from its charset into UTF-8 first (an unknown charset read as
// Latin-1). Other types (a delivery report's machine part, a calendar) are
// quoted only when nothing else is there.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "read/ContentBuffer.h"

namespace vandra {

class ReplyText {
public:
    void offer(const ContentBuffer& content, std::string_view contentType);
    SharedString text() const;

private:
    std::string plain_;
    std::string html_;
    std::string other_;
};

}  // namespace vandra
