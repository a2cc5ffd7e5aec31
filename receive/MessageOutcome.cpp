#include "receive/MessageOutcome.h"

namespace vandra {

void MessageOutcome::keep(const Result& result) {
    if (!messageFailure_) messageFailure_ = result;
}

void MessageOutcome::take(const Result& result) {
    if (result.succeeded()) return;
    keep(result);
    anyFailed_ = true;
}

void MessageOutcome::takeWarning(const Result& result) {
    if (result.succeeded()) return;
    keep(result);
    // Without "-rm" the warning is all: the message stays where it is.
    if (settings_.remove) anyFailed_ = true;
}

}  // namespace vandra
