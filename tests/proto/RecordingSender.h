// RecordingSender: a sender with the transport's framing of a transfer
// (transparency dots, the end line, its answer) that keeps every byte it
// would put on the connection instead of connecting, with a scripted answer
// to the end of data, a fixed clock and a counting random source (unless
// realClock is set), so composed messages can be compared byte for byte
// without a network.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "proto/EnvelopeSender.h"

namespace vandra::test {

// 2000-05-31 09:43:07 UTC, a Wednesday.
inline constexpr std::time_t kFixedTime = 959766187;

class RecordingSender : public EnvelopeSender {
public:
    Result login(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::nothingToDo);
    }
    // What the transfer puts on the connection, after its wire filter.
    int sendContent(const char* data, int length) override {
        wire.append(data, static_cast<std::size_t>(length));
        largestSend = std::max(largestSend, length);
        return length;
    }
    int progress(int percent) override {
        percents.push_back(percent);
        return 0;
    }
    // The end-of-data reply, as a server would give it.
    Result readReply() override {
        return settle(reply > 0 ? Result::committed(Result::Commit::serverAccepted, reply)
                                : Result::failure(Result::Kind::refused, currentStep));
    }

    // The send's status() (1 when the end-of-data reply was positive).
    int sendPlain(const std::string& to, const std::string& body, const std::string& subject = "") {
        return sendWithStrings("me@example.org", "", to, subject, body.data(),
                               static_cast<int>(body.size()), "", "", "", "")
            .status();
    }

    std::string wire;
    int largestSend = 0;
    int reply = 1;
    bool realClock = false;
    std::vector<int> percents;

protected:
    Result deliver(const Envelope& message) override { return writeContent(message); }
    std::time_t currentTime() const override {
        return realClock ? MessageSender::currentTime() : kFixedTime;
    }
    long processClock() const override { return realClock ? MessageSender::processClock() : 7; }
    long nextRandom() override { return realClock ? MessageSender::nextRandom() : ++random_; }

private:
    long random_ = 0;
};

inline void useZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

}  // namespace vandra::test
