// MeteredSender: the SMTP or NNTP sender of a run (Client: SmtpSender or
// NntpSender), drawing its progress into the meter file and, when the run
// shows it, on the terminal's progress line.
#pragma once

#include "proto/NntpSender.h"
#include "proto/SmtpSender.h"
#include "run/ProgressLine.h"
#include "run/ProgressMeter.h"

namespace vandra {

template <class Client>
class MeteredSender : public Client {
public:
    explicit MeteredSender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override {
        line_.update(this->progressDone, this->progressTotal);
        return meter_.report(percent);
    }

    const SharedString& meterFile() const { return meter_.fileName(); }
    ProgressLine& progressLine() { return line_; }

protected:
    // The progress line goes when the message has gone, whatever the result.
    Result deliver(const typename Client::Envelope& message) override {
        Result result = Client::deliver(message);
        line_.finish();
        return result;
    }

private:
    ProgressMeter meter_;
    ProgressLine line_{"Sending"};
};

using MeteredSmtpSender = MeteredSender<SmtpSender>;
using MeteredNntpSender = MeteredSender<NntpSender>;

}  // namespace vandra
