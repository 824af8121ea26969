/*
 * Fixes the exact texts for byte counts, speeds, memory and download progress, mostly as tables of
 * a value and its text. The functions differ in their base (1000 or 1024), in their input (bytes
 * or KiB) and in when they drop decimals, so one number can read differently in each. Many rows
 * sit right at a change of unit, where rounding matters.
 */
#include "common/bytes/ByteCountText.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::bytes;

// The memory style divides by 1024 and the file style by 1000: 1,500,000 / 1,048,576 is 1.43,
// shown as 1.4 MB, against 1.5 MB. Negative counts read like zero.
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

struct TextCase {
    std::int64_t value;
    const char* text;
};

// Decimals are chosen before rounding: 10239 / 1024 is 9.999, still below ten, so it keeps two
// decimals and reads 10.00, while 10240 gets one.
TEST(TrayCardTextTest, SpeedsAreKibPerSecond) {
    for (const TextCase& c :
         {TextCase{0, "0 KB/s"}, TextCase{1023, "1023 KB/s"}, TextCase{1024, "1.00 MB/s"},
          TextCase{10239, "10.00 MB/s"}, TextCase{10240, "10.0 MB/s"}, TextCase{102400, "100 MB/s"}}) {
        EXPECT_EQ(cardSpeedText(c.value), c.text) << c.value;
    }
}

// One byte short of a megabyte stays in KB: 1048575 / 1024 is 1023.999, which rounds to 1024.0.
TEST(TrayCardTextTest, BytesAndMemory) {
    for (const TextCase& c : {TextCase{0, "0.0 KB"}, TextCase{1572864, "1.5 MB"},
                              TextCase{3221225472LL, "3.0 GB"}, TextCase{1048575, "1024.0 KB"}}) {
        EXPECT_EQ(cardTotalText(c.value), c.text) << c.value;
    }
    EXPECT_EQ(memoryText(std::nullopt), "0 MB");
    EXPECT_EQ(memoryText(157286400), "150 MB");
    EXPECT_EQ(memoryText(2147483648LL), "2.0 GB");
}

TEST(TrayCardTextTest, ADecimalCommaLocaleChangesNothing) {
    // The default locale belongs to the whole process, so it is kept here and put back for the
    // tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(cardSpeedText(2048), "2.00 MB/s");
    EXPECT_EQ(cardTotalText(1572864), "1.5 MB");
    QLocale::setDefault(previous);
}

// This speed is in bytes per second, while cardSpeedText takes KiB: 104857600 here is the same
// speed as 102400 there.
TEST(ByteCountTextTest, OverviewSpeedsAndMemory) {
    const std::pair<std::int64_t, const char*> speeds[] = {{0, "0.0 KB/s"},
                                                           {1536, "1.5 KB/s"},
                                                           {1048576, "1.00 MB/s"},
                                                           {104857600, "100.0 MB/s"},
                                                           {1048575, "1024.0 KB/s"}};
    for (const auto& [bytes, text] : speeds)
        EXPECT_EQ(overviewSpeedText(bytes), text) << bytes;
    EXPECT_EQ(memoryText(512ll * 1024 * 1024), "512 MB");
    EXPECT_EQ(memoryText(1536ll * 1024 * 1024), "1.5 GB");
    EXPECT_EQ(memoryText(0), "0 MB");
}

// Unlike byteCountText, this format keeps the sign of a negative count and gives single bytes a
// decimal.
TEST(ByteCountTextTest, OverviewTotals) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 KB"},      {1, "1.0 B"},        {1023, "1023.0 B"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1ll << 50, "1.0 PB"}, {1ll << 60, "1024.0 PB"},
        {-5, "-5.0 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(overviewTotalText(bytes), text) << bytes;
    // Petabytes are the last unit.
    EXPECT_EQ(overviewTotalText(std::numeric_limits<std::int64_t>::max()), "8192.0 PB");
    EXPECT_EQ(overviewTotalText(1024ll * 1024 * 1024 * 1024 * 1024 * 1023), "1023.0 PB");
}

// The unit and decimals follow the rounded value. 10189 / 1024 is 9.9502, which would round to
// "10.0M", five characters, so it becomes "10M"; 10137 gives 9.899 and stays "9.9M". Likewise
// 1023488 is 999.5 M and moves on to "1.0G".
TEST(TraySlotSpeedTextTest, FitsFourCharactersAtEveryBoundary) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0K"},         {999, "999K"},      {1000, "1.0M"},    {1023, "1.0M"},
        {10137, "9.9M"},   {10189, "10M"},     {102400, "100M"},  {1022975, "999M"},
        {1023488, "1.0G"}, {10433331, "9.9G"}, {10485760, "10G"}, {-5, "0K"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(compactSpeedText(value), text);
        EXPECT_LE(compactSpeedText(value).size(), kCompactSpeedChars);
    }
}

// The file style counts in thousands: 42 * 1024 * 1024 is 44,040,192 bytes, hence 44.0 MB. An
// unknown total reads as 0 KB.
TEST(UpdateProgressTextTest, BothCountsInTheFileStyleWhateverTheLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German));
    const struct {
        std::int64_t downloaded;
        std::int64_t total;
        const char* text;
    } cases[] = {
        {0, 0, "0 KB / 0 KB"},
        {512, 2'500'000, "512 bytes / 2.5 MB"},
        {42 * 1024 * 1024, 100 * 1024 * 1024, "44.0 MB / 104.9 MB"},
        {1'500'000'000, 2'000'000'000, "1.50 GB / 2.00 GB"},
        // A server that gives no size: the platform reports -1.
        {12'000, -1, "12 KB / 0 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloaded);
        EXPECT_EQ(updateProgressText(c.downloaded, c.total), c.text);
    }
    QLocale::setDefault(previous);
}
