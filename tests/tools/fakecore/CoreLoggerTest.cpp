/*
 * Checks the logger's text format and its two outputs: lines written to a stdio stream and the
 * logged signal. The threshold applies to the stream only, which is why the gating test watches
 * both at once.
 */
#include "tools/fakecore/CoreLogger.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

using namespace tarnwick::fakecore;

TEST(FakeCoreLogger, MessagesAreQuotedOnlyWhenNeeded) {
    // Spaces, quotes and control characters force quoting. Valid UTF-8 is kept as it is inside the
    // quotes, a stray byte becomes a hex escape, and an empty message stays unquoted.
    const std::pair<std::string, std::string> cases[] = {
        {"Start", "Start"},
        {"a-b.c_d/e@f^g+h", "a-b.c_d/e@f^g+h"},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
        {"路径 ok", "\"路径 ok\""},
        {std::string("bad\xff", 4), "\"bad\\xff\""},
        {"", ""},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(CoreLogger::formatValue(message), expected);
    }
}

TEST(FakeCoreLogger, LineFormatHasNineFractionDigits) {
    const std::string line = CoreLogger::formatLine(std::chrono::system_clock::now(), CoreLogLevel::Error,
                                                    "Start Mixed(http+socks) server error: x");
    // The raw string runs onto a second line, so the pattern ends in a newline; regex_match covers
    // the whole text and thus requires the line to end with one.
    const std::regex pattern(
        R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}(Z|[+-]\d\d:\d\d)" level=error msg="Start Mixed\(http\+socks\) server error: x"
)re");
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

TEST(FakeCoreLogger, ThresholdGatesStdoutButNotTheEventStream) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // The buffer and size are reliable only after a flush or close, so the text is read after
    // fclose. The caller must then free the buffer.
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    {
        CoreLogger logger(out);
        QSignalSpy events(&logger, &CoreLogger::logged);
        logger.setThreshold(CoreLogLevel::Warning);
        logger.info("hidden");
        logger.warning("shown");
        // Silent stops even errors from reaching the stream, while a fatal line is still written.
        logger.setThreshold(CoreLogLevel::Silent);
        logger.error("silenced");
        logger.fatal("always");
        EXPECT_EQ(events.count(), 3); // fatal lines end the core; they are not streamed
        EXPECT_EQ(events.at(0).at(1).toByteArray(), "hidden");
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("level=warning msg=shown"), std::string::npos);
    EXPECT_EQ(text.find("silenced"), std::string::npos);
    EXPECT_NE(text.find("level=fatal msg=always"), std::string::npos);
}

// Only exact lower-case names are accepted. "fatal" is refused although it appears as a level in
// written lines.
TEST(FakeCoreLogger, LevelNamesAreCaseSensitive) {
    EXPECT_EQ(parseLogLevel("warning"), CoreLogLevel::Warning);
    EXPECT_EQ(parseLogLevel("silent"), CoreLogLevel::Silent);
    EXPECT_FALSE(parseLogLevel("warn"));
    EXPECT_FALSE(parseLogLevel("INFO"));
    EXPECT_FALSE(parseLogLevel("fatal"));
}
