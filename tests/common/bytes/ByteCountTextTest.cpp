#include "common/bytes/ByteCountText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::bytes;

TEST(ByteCountTextTest, BothStylesByTheirUnit) {
    struct Case {
        std::int64_t bytes;
        const char* memory;
        const char* file;
    };
    const Case cases[] = {
        {-5, "0 KB", "0 KB"},
        {0, "0 KB", "0 KB"},
        {1, "1 byte", "1 byte"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1000 bytes", "1 KB"},
        {1024, "1 KB", "1 KB"},
        {1'500'000, "1.4 MB", "1.5 MB"},
        {1'234'567'890, "1.15 GB", "1.23 GB"},
        {std::numeric_limits<std::int64_t>::max(), "8388608.00 TB", "9223372.04 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(byteCountText(c.bytes, ByteCountStyle::memory).toStdString(), c.memory) << c.bytes;
        EXPECT_EQ(byteCountText(c.bytes, ByteCountStyle::file).toStdString(), c.file) << c.bytes;
    }
}
