/*
 * Compares canonicalJson and prettyJson with exact expected bytes, since key order, escaping and
 * number form all have to come out the same each time. Input values are either built from Qt types
 * or read by the parse helper. The output is then held against literals, against Qt's own indented
 * text, or parsed again and compared as an object.
 */
#include "common/json/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::json;

namespace {
// The text is put in brackets because a QJsonDocument has an array or object at its top, so a bare
// number could not be read alone. "9007199254740993" is read as a one-element array and element 0
// is handed back. Malformed text fails the expectation and then yields an undefined value.
QJsonValue parse(const char* text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    EXPECT_FALSE(doc.isNull()) << text;
    return doc.array().at(0);
}
} // namespace

TEST(CanonicalJson, Table) {
    struct Case {
        const char* name;
        QJsonValue value;
        const char* expected;
    };
    // Keys sort by code point, so "A" (0x41) comes before "a" (0x61), and "z" (0x7A) before "é"
    // (0xE9). 9007199254740993 is 2^53 + 1, which a double cannot hold: a writer going through
    // double would print a last digit of 2.
    const Case cases[] = {
        {"keys sorted at every level", parse(R"({"b":1,"a":{"z":true,"y":null},"A":[]})"),
         R"({"A":[],"a":{"y":null,"z":true},"b":1})"},
        {"slash escaped", QJsonObject{{"path", "/a/b"}}, R"({"path":"\/a\/b"})"},
        {"slash in a key", QJsonObject{{"a/b", 1}}, R"({"a\/b":1})"},
        {"quotes, backslash and controls", QString("q\"\\\n\r\t\b\f\x01\x1f"),
         R"("q\"\\\n\r\t\b\f\u0001\u001f")"},
        {"non-ASCII written as UTF-8", QString::fromUtf8("节点 é"), "\"节点 é\""},
        {"non-ASCII key order by code point", parse(R"({"é":1,"z":2,"节":3})"), "{\"z\":2,\"é\":1,\"节\":3}"},
        {"integer above 2^53 exact", parse("9007199254740993"), "9007199254740993"},
        {"int64 min", QJsonValue(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {"fraction shortest", QJsonValue(0.1), "0.1"},
        {"integral double", QJsonValue(1700000000.0), "1700000000"},
        {"large double", QJsonValue(1e20), "1e+20"},
        {"not finite", QJsonValue(std::numeric_limits<double>::infinity()), "null"},
        {"empty containers", QJsonArray{QJsonObject{}, QJsonArray{}}, "[{},[]]"},
        {"request body", QJsonObject{{"name", "香港 01/HK"}}, "{\"name\":\"香港 01\\/HK\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalJson(c.value), QByteArray(c.expected));
    }
}

TEST(CanonicalJson, RoundTripsThroughTheParser) {
    const QJsonValue value = parse(R"({"a":[1,2.5,"x/y",{"k":false}],"n":null,"s":"\u00e9\u0000"})");
    const QByteArray text = canonicalJson(value);
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), value.toObject());
    // Same value, same bytes, whatever order it was built in.
    EXPECT_EQ(canonicalJson(parse(R"({"s":"\u00e9\u0000","n":null,"a":[1,2.5,"x/y",{"k":false}]})")), text);
}

TEST(PrettyJson, MatchesQtIndentedLayoutWithSortedKeys) {
    // QJsonDocument::Indented sorts keys too; without slashes and empty containers both agree.
    const QJsonObject object =
        parse(R"({"systemProxyEnabled":true,"enhancedMode":{"stack":"mixed","enabled":false},
                  "menu":[1,"two",{"b":2,"a":1}],"logLevel":"info","n":-3.25})")
            .toObject();
    // The object has nested objects and arrays on purpose, so that indentation is compared at each
    // depth, byte for byte.
    EXPECT_EQ(prettyJson(object), QJsonDocument(object).toJson(QJsonDocument::Indented));
    EXPECT_TRUE(prettyJson(object).startsWith("{\n    \"enhancedMode\": {\n        \"enabled\": false,"));
}

TEST(PrettyJson, EscapesSlashesAndRoundTrips) {
    const QJsonObject object{
        {"url", "https://example.com/x"}, {"empty", QJsonObject{}}, {"list", QJsonArray{}}};
    const QByteArray text = prettyJson(object);
    EXPECT_TRUE(text.contains(R"("url": "https:\/\/example.com\/x")"));
    EXPECT_TRUE(text.contains(R"("empty": {})"));
    // The line feed after the last brace is part of the format, as it is in Qt's indented output.
    EXPECT_TRUE(text.endsWith("}\n"));
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), object);
}
