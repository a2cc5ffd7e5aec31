#include "run/ProgressMeter.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace vandra {
namespace {

TEST(ProgressMeterTest, WritesAtMostOncePerSecondButAlwaysTheFinalHundred) {
    test::TempDir dir;
    ProgressMeter meter(SharedString(dir.file("meter")));
    EXPECT_EQ(meter.report(10), 0);
    EXPECT_EQ(dir.read("meter"), "10\n");
    // The same second (a fresh meter has never written, so the first write
    // always happens): a middle value is skipped, 100 is not.
    meter.report(20);
    const std::string middle = dir.read("meter");
    EXPECT_TRUE(middle == "10\n" || middle == "20\n");
    meter.report(100);
    EXPECT_EQ(dir.read("meter"), "100\n");
}

TEST(ProgressMeterTest, NoFileNameMeansNoMeter) {
    ProgressMeter meter{SharedString()};
    EXPECT_EQ(meter.report(100), 0);
}

}  // namespace
}  // namespace vandra
