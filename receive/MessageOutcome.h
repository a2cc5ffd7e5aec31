// MessageOutcome: whether the current message, and the run, had a failure.
//
// A message is deleted only when the Result of everything asked for it
// succeeded. take marks a failure that ends the run with 1 whatever was
// asked (a failed append, receipt, relay or list answer, an attachment not
// written, standard output that failed); takeWarning one that keeps the
// message but ends the run with 1 only when "-rm" asked for its deletion (an
// "-exec:" status, content dropped at a parser limit). A success taken
// changes nothing. startMessage forgets the current message's failure;
// runFailed marks the run alone. messageFailure is the first failure of the
// current message.
#pragma once

#include <optional>

#include "base/Result.h"
#include "settings/Settings.h"

namespace vandra {

class MessageOutcome {
public:
    explicit MessageOutcome(const Settings& settings) : settings_(settings) {}

    void startMessage() { messageFailure_.reset(); }
    void take(const Result& result);
    void takeWarning(const Result& result);
    void runFailed() { anyFailed_ = true; }

    bool messageFailed() const { return messageFailure_.has_value(); }
    const std::optional<Result>& messageFailure() const { return messageFailure_; }
    bool anyFailed() const { return anyFailed_; }

private:
    void keep(const Result& result);

    const Settings& settings_;
    std::optional<Result> messageFailure_;
    bool anyFailed_ = false;
};

}  // namespace vandra
