#include "proto/SmtpSender.h"

namespace vandra {

int SmtpSender::login(const SharedString&, const SharedString&) { return -1; }

}  // namespace vandra
