// MeteredNntpSender: the NntpSender of a run, drawing its progress into the meter file.
#pragma once

#include "proto/NntpSender.h"
#include "settings/ProgressMeter.h"

namespace vandra {

class MeteredNntpSender : public NntpSender {
public:
    explicit MeteredNntpSender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override { return meter_.report(percent); }

    const SharedString& meterFile() const { return meter_.fileName(); }

private:
    ProgressMeter meter_;
};

}  // namespace vandra
