#include "proto/NntpSender.h"

namespace vandra {

int NntpSender::login(const SharedString&, const SharedString&) { return -1; }

}  // namespace vandra
