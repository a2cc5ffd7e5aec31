// MeteredNntpSender: the NntpSender of a run, drawing its progress into the
// meter file and, when the run shows it, on the terminal's progress line.
#pragma once

#include "proto/NntpSender.h"
#include "run/ProgressLine.h"
#include "run/ProgressMeter.h"

namespace vandra {

class MeteredNntpSender : public NntpSender {
public:
    explicit MeteredNntpSender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override {
        line_.update(progressDone, progressTotal);
        return meter_.report(percent);
    }

    const SharedString& meterFile() const { return meter_.fileName(); }
    ProgressLine& progressLine() { return line_; }

protected:
    // The progress line goes when the message has gone, whatever the result.
    Result deliver(const Envelope& message) override {
        Result result = NntpSender::deliver(message);
        line_.finish();
        return result;
    }

private:
    ProgressMeter meter_;
    ProgressLine line_{"Sending"};
};

}  // namespace vandra
