// MeteredImapAppender: the ImapAppender of a run, drawing its progress into the
// meter file and, when the run shows it, the upload of the message on the
// terminal's progress line.
#pragma once

#include "proto/ImapAppender.h"
#include "run/ProgressLine.h"
#include "run/ProgressMeter.h"

namespace vandra {

class MeteredImapAppender : public ImapAppender {
public:
    explicit MeteredImapAppender(const SharedString& meterFile) : meter_(meterFile) {}

    int progress(int percent) override { return meter_.report(percent); }

    const SharedString& meterFile() const { return meter_.fileName(); }
    ProgressLine& progressLine() { return line_; }

protected:
    void literalSent(std::int64_t sent, std::int64_t size, bool ended) override {
        if (ended) {
            line_.finish();
        } else {
            line_.update(sent, size);
        }
    }

private:
    ProgressMeter meter_;
    ProgressLine line_{"Storing"};
};

}  // namespace vandra
