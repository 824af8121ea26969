/*
 * Checks the exact text that fakecore's JSON and time helpers produce. Escaping runs from a table,
 * the writer through one chained document, and the time formats on one fixed instant in two zones.
 * The time test changes TZ for the whole test process and leaves it at UTC.
 */
#include "tools/fakecore/GoJson.h"
#include "tools/fakecore/GoTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace tarnwick::fakecore;

namespace {

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

} // namespace

TEST(FakeCoreGoJson, StringsAreEscapedAsGoEncodesThem) {
    const EscapeCase cases[] = {
        {"plain", "hk-01", R"("hk-01")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"other controls", std::string("a\x01\x1f", 3), R"("a\u0001\u001f")"},
        {"html characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"slash is not escaped", "a/b", R"("a/b")"},
        {"chinese kept", "香港 02", "\"香港 02\""},
        {"line separators escaped", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
        {"invalid utf-8 replaced",
         std::string("a\xff"
                     "b\xc3",
                     4),
         R"("a\ufffdb\ufffd")"},
        {"surrogate encoding replaced", std::string("\xed\xa0\x80", 3), R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        appendGoJsonString(out, c.input);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FakeCoreGoJson, WriterKeepsKeyOrderAndEndsWithLineFeed) {
    JsonWriter w;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that integers are not
    // written through one.
    w.beginObject()
        .field("b", 1)
        .field("a", true)
        .key("list")
        .beginArray()
        .value("x")
        .null()
        .beginObject()
        .endObject()
        .endArray()
        .key("empty")
        .stringArray({})
        .field("big", std::int64_t{9007199254740993})
        .endObject();
    EXPECT_EQ(w.finish(),
              "{\"b\":1,\"a\":true,\"list\":[\"x\",null,{}],\"empty\":[],\"big\":9007199254740993}\n");
    EXPECT_EQ(errorBody("Body invalid"), "{\"message\":\"Body invalid\"}\n");
}

TEST(FakeCoreGoTime, TimesUseTheCoreFormats) {
    // POSIX zone strings count west of UTC as positive, so CST-8 means +08:00. tzset makes the C
    // library read the new value.
    setenv("TZ", "CST-8", 1);
    tzset();
    const auto base = std::chrono::system_clock::from_time_t(1740114421); // 2025-02-21 05:07:01 UTC
    EXPECT_EQ(rfc3339Nano(base), "2025-02-21T13:07:01+08:00");
    // 520300 microseconds are .520300 s: this format drops the trailing zeros, while the log
    // format below keeps nine digits.
    EXPECT_EQ(rfc3339Nano(base + std::chrono::microseconds(520300)), "2025-02-21T13:07:01.5203+08:00");
    EXPECT_EQ(logTimestamp(base + std::chrono::microseconds(520300)), "2025-02-21T13:07:01.520300000+08:00");
    EXPECT_EQ(clockTime(base), "13:07:01");
    EXPECT_EQ(httpDate(base), "Fri, 21 Feb 2025 05:07:01 GMT");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(rfc3339Nano(base), "2025-02-21T05:07:01Z");
}
