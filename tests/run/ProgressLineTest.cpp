#include <gtest/gtest.h>

#include "run/ProgressLine.h"

namespace vandra {
namespace {

TEST(ProgressLineTest, TextShowsBytesRateAndWithATotalPercentAndTimeLeft) {
    constexpr std::int64_t MiB = 1024 * 1024;
    const struct {
        std::int64_t done, total;
        double seconds;
        const char* line;
    } cases[] = {
        {15 * MiB, 150 * MiB, 5, "Sending: 15.0 MiB of 150.0 MiB (10%), 3.0 MiB/s, 0:45 left"},
        {3 * MiB, 0, 2, "Sending: 3.0 MiB, 1.5 MiB/s"},
        // Nothing measured yet, or only the first moments: no rate, no guess.
        {0, 150 * MiB, 0, "Sending: 0.0 MiB of 150.0 MiB (0%)"},
        {MiB / 10, 150 * MiB, 0.2, "Sending: 0.1 MiB of 150.0 MiB (0%)"},
        // Done: no time left; an estimate that overshoots stays at 100%.
        {2 * MiB, 2 * MiB, 1, "Sending: 2.0 MiB of 2.0 MiB (100%), 2.0 MiB/s"},
        {3 * MiB, 2 * MiB, 1, "Sending: 3.0 MiB of 2.0 MiB (100%), 3.0 MiB/s"},
        {1 * MiB, 3601 * MiB, 1, "Sending: 1.0 MiB of 3601.0 MiB (0%), 1.0 MiB/s, 1:00:00 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::text("Sending", c.done, c.total, c.seconds), c.line);
    }
}

}  // namespace
}  // namespace vandra
