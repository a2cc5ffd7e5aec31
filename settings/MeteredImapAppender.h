// MeteredImapAppender: the ImapAppender of a run, drawing its progress into the meter file.
#pragma once

#include "proto/ImapAppender.h"
#include "settings/ProgressMeter.h"

namespace vandra {

class MeteredImapAppender : public ImapAppender {
public:
    explicit MeteredImapAppender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override { return meter_.report(percent); }

    const SharedString& meterFile() const { return meter_.fileName(); }

private:
    ProgressMeter meter_;
};

}  // namespace vandra
