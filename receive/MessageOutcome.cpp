#include "receive/MessageOutcome.h"

namespace vandra {

void MessageOutcome::failed() {
    messageFailed_ = true;
    anyFailed_ = true;
}

void MessageOutcome::notHandled() {
    messageFailed_ = true;
    // Without "-rm" the warning is all: the message stays where it is.
    if (settings_.remove) anyFailed_ = true;
}

}  // namespace vandra
