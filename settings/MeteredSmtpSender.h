// MeteredSmtpSender: the SmtpSender of a run, drawing its progress into the meter file.
#pragma once

#include "proto/SmtpSender.h"
#include "settings/ProgressMeter.h"

namespace vandra {

class MeteredSmtpSender : public SmtpSender {
public:
    explicit MeteredSmtpSender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override { return meter_.report(percent); }

    const SharedString& meterFile() const { return meter_.fileName(); }

private:
    ProgressMeter meter_;
};

}  // namespace vandra
