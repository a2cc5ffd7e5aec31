#include "proto/ImapAppender.h"

namespace vandra {

int ImapAppender::login(const SharedString&, const SharedString&) { return -1; }

}  // namespace vandra
