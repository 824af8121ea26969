// The helper's JSON reader and writer, and the scanner that finds where a request ends.
#include "helper/Json.h"
#include "helper/HelperError.h"
#include "helper/Replies.h"
#include "helper/RequestReader.h"

#include <gtest/gtest.h>

using namespace tarnwick::helper;

// These tests pin down three pieces a request and its reply pass through: `JsonFrameScanner` finds
// where a value ends in a stream of bytes, `parseJson` turns text into a `JsonValue` or throws
// `JsonError`, and `toJson` writes a value back. Most are tables of named cases, with
// `SCOPED_TRACE` naming the one that failed. Expected output is compared byte for byte, so member
// order and escaping are part of what is checked.
TEST(JsonTest, RefusesWhatIsNotStrictJson) {
    // Some cases look valid but are not: `c0 af` is a two-byte form of `/`, `ed a0 80` encodes the
    // surrogate U+D800, and `e4 b8` lacks its third byte. `1e999` is well-formed but exceeds a
    // double, and 65 brackets go one past the default depth of 64.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"trailing comma", R"({"a":1,})"},
        {"single quotes", "{'a':1}"},
        {"leading zero", "[01]"},
        {"bare minus", "[-]"},
        {"control character in string", "[\"a\tb\"]"},
        {"lone high surrogate", R"(["\ud800"])"},
        {"lone low surrogate", R"(["\udc00"])"},
        {"overlong UTF-8", "[\"\xc0\xaf\"]"},
        {"UTF-8 surrogate", "[\"\xed\xa0\x80\"]"},
        {"truncated UTF-8", "[\"\xe4\xb8\"]"},
        {"two values", "{} {}"},
        {"unterminated", R"({"a":)"},
        {"infinite number", "[1e999]"},
        {"too deep", std::string(65, '[') + std::string(65, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parseJson(c.text), JsonError);
    }
}

TEST(JsonTest, ReadsMembersByTypeAndTreatsOtherTypesAsAbsent) {
    const JsonValue v = parseJson(
        R"({"b":true,"s":"x\/y\u00e9\ud83d\ude00","i":-42,"big":3000000000,"f":1.5,"e":1e2,"arr":["a","b"],"mixed":["a",1],"b":false})");
    EXPECT_EQ(v.boolMember("b"), false) << "a repeated key resolves to its last occurrence";
    EXPECT_EQ(v.stringMember("s"), "x/y\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(v.integerMember("i"), -42);
    // Larger than 2147483647, so a 32-bit integer on the way would change it.
    EXPECT_EQ(v.integerMember("big"), 3000000000);
    EXPECT_EQ(v.integerMember("f"), std::nullopt);
    EXPECT_EQ(v.integerMember("e"), std::nullopt) << "only integer literals are integers";
    EXPECT_EQ(v.stringArrayMember("arr"), (std::vector<std::string>{"a", "b"}));
    // One element of another type makes the whole array absent; the caller does not get a
    // shortened list.
    EXPECT_EQ(v.stringArrayMember("mixed"), std::nullopt);
    EXPECT_EQ(v.boolMember("i"), std::nullopt);
    EXPECT_EQ(v.stringMember("missing"), std::nullopt);
    // Looking up a member in something that is not an object gives absent and does not throw.
    EXPECT_EQ(parseJson("[1]").stringMember("command"), std::nullopt);
}

TEST(JsonTest, WritesCompactTextThatReadsBackTheSame) {
    JsonValue v = JsonValue::object();
    v.set("success", false);
    v.set("error", std::string("quote \" backslash \\ line\nfeed \x01 and \xe4\xb8\xad"));
    v.set("pid", static_cast<std::int64_t>(12345));
    v.set("list", JsonValue::Array{"a", JsonValue(), 2.5});
    const std::string text = toJson(v);
    EXPECT_EQ(text, "{\"success\":false,\"error\":\"quote \\\" backslash \\\\ line\\nfeed \\u0001 and "
                    "\xe4\xb8\xad\",\"pid\":12345,\"list\":[\"a\",null,2.5]}");
    // Comparing text instead of values also proves that parsing keeps the order of the members.
    EXPECT_EQ(toJson(parseJson(text)), text);
}

TEST(JsonTest, RepliesAreWrittenByteForByteAsTheProtocolSends) {
    JsonValue started = successReply("Kernel started");
    // Members are written in the order they were set, so `pid` comes after the `success` and
    // `message` already there.
    started.set("pid", static_cast<std::int64_t>(4242));
    JsonValue version = JsonValue::object();
    version.set("success", true);
    version.set("version", "1.2.8");
    // In the last case the byte `ff` can't be part of UTF-8; it is written as `ef bf bd`, U+FFFD,
    // so the reply stays valid JSON.
    const struct {
        const char* name;
        JsonValue reply;
        std::string bytes;
    } cases[] = {
        {"error", errorReply("Permission denied"), R"({"success":false,"error":"Permission denied"})"},
        {"message on failure", messageReply(false, "Failed to get network services"),
         R"({"success":false,"message":"Failed to get network services"})"},
        {"version", version, R"({"success":true,"version":"1.2.8"})"},
        {"pid after message", started, R"({"success":true,"message":"Kernel started","pid":4242})"},
        {"slash and non-ASCII kept", errorReply("Security: /home/\xe7\x94\xa8/core"),
         "{\"success\":false,\"error\":\"Security: /home/\xe7\x94\xa8/core\"}"},
        {"bytes that are not UTF-8", errorReply("Copy failed: a\xff"),
         "{\"success\":false,\"error\":\"Copy failed: a\xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toJson(c.reply), c.bytes);
    }
}

TEST(JsonTest, NestingUpToTheLimitIsRead) {
    EXPECT_NO_THROW(parseJson(std::string(64, '[') + std::string(64, ']')));
    // The second argument replaces the limit. The object is level 1, the outer array 2 and the
    // inner array 3, which is over 2; without the inner array the same text fits.
    EXPECT_THROW(parseJson(R"({"a":[[1]]})", 2), JsonError);
    EXPECT_NO_THROW(parseJson(R"({"a":[1]})", 2));
}

TEST(JsonFrameScannerTest, FindsTheEndOfAValueFedOneByteAtATime) {
    const struct {
        const char* name;
        std::string text;
        // Counts every byte fed, including the leading space of the nested case: 1 + 16 = 17.
        std::size_t completeAt; // bytes fed when the scanner reports Complete; 0: never
    } cases[] = {
        {"object", R"({"a":1})", 7},
        {"brackets inside strings", R"({"a":"}]{[\"}"})", 15},
        {"nested", R"( {"a":[{"b":{}}]})", 17},
        {"array", "[1,[2]]", 7},
        {"unfinished", R"({"a":"})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonFrameScanner scanner;
        std::size_t fed = 0;
        // Single bytes force the scanner to remember its depth, and whether it is inside a string
        // or after a backslash, from one call to the next.
        for (char ch : c.text) {
            ++fed;
            if (scanner.feed(std::string_view(&ch, 1)) != JsonFrameScanner::State::NeedMore)
                break;
        }
        // In the unfinished case the closing brace lies inside an open string, so it must not end
        // the object.
        if (c.completeAt == 0) {
            EXPECT_EQ(scanner.state(), JsonFrameScanner::State::NeedMore);
        } else {
            EXPECT_EQ(scanner.state(), JsonFrameScanner::State::Complete);
            EXPECT_EQ(fed, c.completeAt);
        }
    }
}

TEST(JsonFrameScannerTest, StopsAtOnceOnBytesThatCannotStartARequest) {
    JsonFrameScanner scanner;
    // White space before a request is skipped; the digit after it is what makes the input invalid.
    EXPECT_EQ(scanner.feed("  \n5"), JsonFrameScanner::State::Invalid);
    // A string is valid JSON, but a request has to open with a bracket or brace.
    JsonFrameScanner text;
    EXPECT_EQ(text.feed("\"command\""), JsonFrameScanner::State::Invalid);
}
