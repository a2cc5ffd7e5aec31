// ViewedMessage: the header fields of the message a view has just shown: what
// the receive run learns of each message, kept apart from the run's settings.
//
// For message 0, the empty message, every field is empty but To, which keeps
// the run's own "-to:".
#pragma once

#include "base/SharedString.h"

namespace vandra {

struct ViewedMessage {
    SharedString to;
    SharedString from;
    SharedString cc;
    SharedString subject;
    SharedString importanceText;
    SharedString dispositionTo;
    SharedString sensitivity;
};

}  // namespace vandra
