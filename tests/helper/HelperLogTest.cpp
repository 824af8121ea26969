// The helper log: its line format, the rotation threshold, and that failures never surface.
#include "helper/HelperLog.h"

#include "tests/support/TempDir.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace tarnwick::helper;

namespace {

// A missing file gives an empty string, which then fails the comparisons that expect content.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeBytes(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, 'x');
}

} // namespace

TEST(HelperLogTest, FirstEntryCreatesTheFolderAndTheFile) {
    tarnwick::test::TempDir temp;
    // Several levels are missing here, so the log has to create the parents as well as the last
    // folder.
    const std::string dir = temp.filePath("var/log/tarnwick").toStdString();
    HelperLog log(dir, nullptr);
    log.info("Service starting");
    log.error("Failed to bind socket");
    const std::string text = readText(dir + "/helper.log");
    // regex_match covers the whole text, so a stray line before, between or after the two entries
    // fails the test as well.
    const std::regex lines(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} <INFO> \[Helper\] Service starting\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} <ERROR> \[Helper\] Failed to bind socket\n)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

// The threshold is 5 * 1024 * 1024 = 5242880 bytes and is compared with the size before the new
// entry. At exactly that size the entry is still appended, which takes the file above the
// threshold without a rotation.
TEST(HelperLogTest, RotatesOnlyAboveTheThreshold) {
    const struct {
        const char* name;
        std::size_t existing;
        bool rotated;
    } cases[] = {
        {"exactly at the threshold", 5242880, false},
        {"one byte above", 5242881, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarnwick::test::TempDir temp;
        const std::string dir = temp.path().toStdString();
        writeBytes(dir + "/helper.log", c.existing);
        // An older generation of three bytes, a size that cannot be mistaken for the rotated log:
        // afterwards it shows whether the file was replaced or left alone.
        writeBytes(dir + "/helper.log.old", 3);
        HelperLog log(dir, nullptr);
        log.warn("entry");
        const std::string current = readText(dir + "/helper.log");
        if (c.rotated) {
            EXPECT_EQ(readText(dir + "/helper.log.old").size(), c.existing)
                << "the older generation is replaced";
            EXPECT_NE(current.find("<WARN> [Helper] entry\n"), std::string::npos);
            // The fresh file holds just the new entry, 46 bytes with its time stamp, so the bound
            // of 100 shows that none of the filler was carried over.
            EXPECT_LT(current.size(), 100u);
        } else {
            EXPECT_EQ(readText(dir + "/helper.log.old").size(), 3u);
            EXPECT_GT(current.size(), c.existing);
        }
    }
}

// A file in the folder's place blocks its creation even for root, whom missing permissions would
// not stop.
TEST(HelperLogTest, EntriesStillReachTheStreamWhenTheFolderCannotBeMade) {
    tarnwick::test::TempDir temp;
    const std::string blocker = temp.filePath("logs").toStdString();
    writeBytes(blocker, 1); // a file where the folder should be
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    HelperLog log(blocker, stream);
    log.info("still visible");
    // Moves back to the start and flushes the stream, which C requires between writing to it and
    // reading from it.
    std::rewind(stream);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, stream);
    std::fclose(stream);
    EXPECT_NE(std::string(buf, n).find("<INFO> [Helper] still visible\n"), std::string::npos);
}

// The raw value is the text written in log lines, not the enumerator's name: "WARN" gives Warning,
// while "WARNING" gives no level. Letter case counts too.
TEST(HelperLogTest, LevelsFromTheirExactRawValuesOnly) {
    EXPECT_EQ(logLevelFromRawValue("DEBUG"), LogLevel::Debug);
    EXPECT_EQ(logLevelFromRawValue("INFO"), LogLevel::Info);
    EXPECT_EQ(logLevelFromRawValue("WARN"), LogLevel::Warning);
    EXPECT_EQ(logLevelFromRawValue("ERROR"), LogLevel::Error);
    EXPECT_EQ(logLevelFromRawValue("info"), std::nullopt);
    EXPECT_EQ(logLevelFromRawValue("WARNING"), std::nullopt);
}
