#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/WriteAll.h"

namespace vandra {
namespace {

TEST(WriteAllTest, EveryByteCrossesAPipeAndAFullDeviceFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Far more than a pipe holds at once.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
    });
    EXPECT_TRUE(writeAll(ends[1], data));
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(received == data) << received.size();

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_FALSE(writeAll(full, "x"));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);
}

}  // namespace
}  // namespace vandra
