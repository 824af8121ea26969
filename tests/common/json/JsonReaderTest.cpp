/*
 * Pins down how JSON text is read into typed values and how a failure names the place where it
 * happened. Each test parses a small text under a root name and reads members through a
 * JsonObjectReader, which takes required and optional values, lists, maps and nested records.
 * Failures are run through one helper that turns the exception into its path, so a table row can
 * state the expected path as plain text. Error paths matter as much as values here: nested readers
 * must extend the path of the reader they came from.
 */
#include "common/json/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::json;

namespace {

// The name R is given to both the parser and the reader, so a path starts with R whether the text
// itself or one of its members is at fault.
JsonObjectReader readerFor(const char* text) {
    return JsonObjectReader(parseJsonObject(QByteArray(text), QStringLiteral("R")), QStringLiteral("R"));
}

// Runs `fn` and returns the path of the JsonDecodeError it throws ("" when it does not throw).
QString failingPath(const std::function<void()>& fn) {
    // Only JsonDecodeError is caught, so any other exception escapes and fails the test. The
    // category and message checks run for each failure that passes through here, which saves the
    // tables from repeating them.
    try {
        fn();
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::BadReply);
        EXPECT_NE(std::string(e.what()).find(e.path().toStdString()), std::string::npos);
        return e.path();
    }
    return {};
}

} // namespace

TEST(JsonObjectReader, PresenceRules) {
    struct Case {
        const char* name;
        const char* json;
        bool required;
        const char* failsAt; // nullptr: decodes
        bool present;        // for optional reads that decode
    };
    // Null counts as absent: it fails a required read and gives an empty optional otherwise. A
    // wrong type is not absence, so it fails even for an optional member.
    const Case cases[] = {
        {"required present", R"({"v":"x"})", true, nullptr, true},
        {"required missing", R"({})", true, "R.v", false},
        {"required null", R"({"v":null})", true, "R.v", false},
        {"required wrong type", R"({"v":1})", true, "R.v", false},
        {"optional present", R"({"v":"x"})", false, nullptr, true},
        {"optional missing", R"({})", false, nullptr, false},
        {"optional null is absent", R"({"v":null})", false, nullptr, false},
        {"optional wrong type fails", R"({"v":true})", false, "R.v", false},
        {"key match is case-sensitive", R"({"V":"x"})", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObjectReader r = readerFor(c.json);
        // Declared outside the lambda so that the value read survives the call; it stays empty
        // when the read throws.
        std::optional<QString> got;
        const QString path = failingPath([&] {
            if (c.required)
                got = r.required<QString>("v");
            else
                got = r.optional<QString>("v");
        });
        if (c.failsAt) {
            EXPECT_EQ(path, QString::fromLatin1(c.failsAt));
        } else {
            EXPECT_EQ(path, QString());
            EXPECT_EQ(got.has_value(), c.present);
            if (c.present) {
                EXPECT_EQ(*got, "x");
            }
        }
    }
}

TEST(JsonObjectReader, IntegerRules) {
    struct Case {
        const char* name;
        const char* value;
        std::optional<qint64> expected; // nullopt: fails
    };
    // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, so it passes only
    // if integers do not go through a double. What counts is the value and not its spelling: 5.0
    // and 1e3 are whole and accepted, 1.5 is not. One above the int64 maximum must fail and not
    // wrap around or be clamped.
    const Case cases[] = {
        {"plain", "42", 42},
        {"negative", "-7", -7},
        {"integral fraction", "5.0", 5},
        {"exponent", "1e3", 1000},
        {"above 2^53 stays exact", "9007199254740993", 9007199254740993LL},
        {"int64 max", "9223372036854775807", std::numeric_limits<qint64>::max()},
        {"int64 min", "-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"just above int64", "9223372036854775808", std::nullopt},
        {"uint64 max", "18446744073709551615", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"digits in a string", R"("5")", std::nullopt},
        {"boolean", "true", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number is spliced in as raw text, so the parser sees the exact spelling, such as 5.0
        // or 1e3, which a value built in code would lose.
        const QByteArray text = QByteArray(R"({"n":)") + c.value + "}";
        const JsonObjectReader r(parseJsonObject(text, "R"), "R");
        if (c.expected) {
            EXPECT_EQ(r.required<qint64>("n"), *c.expected);
        } else {
            EXPECT_EQ(failingPath([&] { r.required<qint64>("n"); }), "R.n");
        }
    }
}

TEST(JsonObjectReader, BooleanAndInt32Rules) {
    const JsonObjectReader r =
        readerFor(R"({"t":true,"f":false,"one":1,"s":"true","big":3000000000,"small":-2147483648})");
    EXPECT_TRUE(r.required<bool>("t"));
    EXPECT_FALSE(r.required<bool>("f"));
    // There is no coercion: neither the number 1 nor the text "true" counts as a boolean.
    EXPECT_EQ(failingPath([&] { r.required<bool>("one"); }), "R.one");
    EXPECT_EQ(failingPath([&] { r.required<bool>("s"); }), "R.s");
    // 3000000000 fits in 64 bits but is above the int maximum of 2147483647, so it has to be
    // refused and not cut down. The lowest int is still accepted.
    EXPECT_EQ(failingPath([&] { r.required<int>("big"); }), "R.big");
    EXPECT_EQ(r.required<int>("small"), std::numeric_limits<int>::min());
}

TEST(JsonObjectReader, NestedFailuresNameTheirPath) {
    struct Inner {
        QString name;
        std::optional<QList<QString>> all;
    };
    // The reader passed in already carries the path of its element, so the function names only its
    // own members. Braces evaluate from left to right, so name is read before all and its failure
    // is the one reported.
    auto decodeInner = [](JsonObjectReader& r) {
        return Inner{r.required<QString>("name"), r.optionalList<QString>("all")};
    };
    struct Case {
        const char* name;
        const char* json;
        const char* failsAt;
    };
    // The map is read before the list, so the list cases keep the map empty to get past it. Map
    // keys appear quoted in brackets with inner quotes escaped, and list positions count from
    // zero: in ["x",2] the number is at all[1].
    const Case cases[] = {
        {"good", R"({"m":{"a":{"name":"a","all":["x"]}},"l":[{"name":"b"}]})", nullptr},
        {"map value not an object", R"({"m":{"a":3},"l":[]})", R"(R.m["a"])"},
        {"list element of wrong type", R"({"m":{"a":{"name":"a","all":["x",2]}},"l":[]})",
         R"(R.m["a"].all[1])"},
        {"null list element", R"({"m":{},"l":[{"name":"b"},null]})", "R.l[1]"},
        {"missing key in a list element", R"({"m":{},"l":[{"name":"b"},{}]})", "R.l[1].name"},
        {"map key with a quote", R"({"m":{"q\"k":{"name":1}},"l":[]})", R"(R.m["q\"k"].name)"},
        {"list is an object", R"({"m":{},"l":{}})", "R.l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObjectReader r = readerFor(c.json);
        QMap<QString, Inner> map;
        QList<Inner> list;
        const QString path = failingPath([&] {
            map = r.requiredMap("m", decodeInner);
            list = r.requiredList("l", decodeInner);
        });
        // The null pointer stands for success and is turned into an empty path, matching what
        // failingPath returns when nothing is thrown.
        EXPECT_EQ(path, c.failsAt ? QString::fromUtf8(c.failsAt) : QString());
        if (!c.failsAt) {
            // ASSERT on the sizes, because an element is taken by index right after.
            ASSERT_EQ(map.size(), 1);
            EXPECT_EQ(map["a"].all, QList<QString>{"x"});
            ASSERT_EQ(list.size(), 1);
            EXPECT_FALSE(list[0].all.has_value());
        }
    }
}

TEST(JsonObjectReader, OptionalContainersAndRecords) {
    const JsonObjectReader r = readerFor(R"({"l":null,"m":{"a":1,"b":2},"rec":{"x":"y"},"none":null})");
    // A null member and a missing one give the same empty result for lists, just as they do for
    // single values.
    EXPECT_FALSE(r.optionalList<QString>("l").has_value());
    EXPECT_FALSE(r.optionalList<QString>("missing").has_value());
    const auto m = r.optionalMap<qint64>("m");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value("b"), 2);
    // The result type is whatever the function returns, here a plain string wrapped in an
    // optional.
    const auto rec = r.optionalRecord("rec", [](JsonObjectReader& in) { return in.required<QString>("x"); });
    EXPECT_EQ(rec, QString("y"));
    EXPECT_FALSE(
        r.optionalRecord("none", [](JsonObjectReader& in) { return in.object().size(); }).has_value());
    EXPECT_TRUE(r.has("m"));
    EXPECT_FALSE(r.has("none"));
    // An empty list or map is present, not absent.
    const JsonObjectReader e = readerFor(R"({"l":[],"m":{}})");
    // An empty optional does not equal any list, so this one comparison proves both that the
    // member is present and that it has no elements.
    EXPECT_EQ(e.optionalList<QString>("l"), QList<QString>{});
    EXPECT_EQ(e.optionalMap<qint64>("m"), (QMap<QString, qint64>{}));
}

TEST(JsonParsing, BadTextFailsAtTheRoot) {
    struct Case {
        const char* name;
        QByteArray text;
    };
    // The byte 0xff cannot occur in UTF-8, so the last text must be refused and not repaired with
    // a replacement character. The array case is valid JSON and fails only because of its root
    // type.
    const Case cases[] = {
        {"empty", ""},
        {"truncated", R"({"a":)"},
        {"not JSON", "hello"},
        {"array where an object is required", "[1,2]"},
        {"invalid UTF-8 in a string", "{\"a\":\"\xff\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is the bare root name, since no member has been reached when the text itself
        // cannot be used.
        EXPECT_EQ(failingPath([&] { parseJsonObject(c.text, "Root"); }), "Root");
    }
    EXPECT_EQ(failingPath([&] { parseJsonArray("{}", "Root"); }), "Root");
    EXPECT_EQ(parseJsonArray("[1]", "Root").size(), 1);
}

TEST(JsonParsing, DecodeRecordPassesTheRootPath) {
    auto decode = [](JsonObjectReader& r) { return r.required<QString>("version"); };
    EXPECT_EQ(decodeRecord(R"({"version":"v1"})", "VersionResponse", decode), "v1");
    // The type name given by the caller becomes the start of the path, so an error says which
    // reply was being decoded.
    EXPECT_EQ(failingPath([&] { decodeRecord(R"({"version":null})", "VersionResponse", decode); }),
              "VersionResponse.version");
}
