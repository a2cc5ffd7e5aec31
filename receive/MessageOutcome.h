// MessageOutcome: whether the current message, and the run, had a failure.
//
// A message is deleted only when nothing asked for it failed. failed marks
// what ends the run with 1 whatever was asked (a failed append, receipt,
// relay or list answer, an attachment not written, standard output that
// failed); notHandled marks what keeps the message but ends the run with 1
// only when "-rm" asked for its deletion (an "-exec:" status, content
// dropped at a parser limit).
// startMessage clears the current message's mark; runFailed marks the run
// alone.
#pragma once

#include "settings/Settings.h"

namespace vandra {

class MessageOutcome {
public:
    explicit MessageOutcome(const Settings& settings) : settings_(settings) {}

    void startMessage() { messageFailed_ = false; }
    void failed();
    void notHandled();
    void runFailed() { anyFailed_ = true; }

    bool messageFailed() const { return messageFailed_; }
    bool anyFailed() const { return anyFailed_; }

private:
    const Settings& settings_;
    bool messageFailed_ = false;
    bool anyFailed_ = false;
};

}  // namespace vandra
