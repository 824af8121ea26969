/*
 * Checks how request targets are taken apart. routingPath decodes a path for routing, pathSegments
 * splits it, percentDecode decodes a single segment, and QueryItems handles the query with its own
 * rules for plus signs and bad items.
 */
#include "tools/fakecore/PathCodec.h"

#include <gtest/gtest.h>

using namespace tarnwick::fakecore;

TEST(FakeCorePathCodec, RoutingPathFollowsGoRawPathRules) {
    struct Case {
        const char* name;
        const char* raw;
        std::vector<std::string> segments;
    };
    // An encoded slash keeps its segment encoded, so it does not split the path; percentDecode
    // later gives a/b. a%2541 becomes a%41 here, and a second decoding would turn it into aA.
    const Case cases[] = {
        {"plain", "/proxies/hk-01", {"proxies", "hk-01"}},
        {"space is decoded", "/proxies/HK%2001", {"proxies", "HK 01"}},
        {"utf-8 is decoded", "/proxies/%E9%A6%99%E6%B8%AF", {"proxies", "香港"}},
        {"encoded slash stays inside the segment", "/proxies/a%2Fb/delay", {"proxies", "a%2Fb", "delay"}},
        {"literal percent is decoded once here", "/proxies/a%2541", {"proxies", "a%41"}},
        {"trailing slash adds nothing", "/proxies/", {"proxies"}},
        {"root", "/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto routing = routingPath(c.raw);
        // Malformed escapes give no value, so this must stop the test before the dereference.
        ASSERT_TRUE(routing);
        EXPECT_EQ(pathSegments(*routing), c.segments);
    }
    EXPECT_FALSE(routingPath("/proxies/%zz"));
    EXPECT_FALSE(routingPath("/proxies/%4"));
}

TEST(FakeCorePathCodec, SegmentDecodingMatchesTheHandlers) {
    EXPECT_EQ(percentDecode("a%2Fb"), "a/b");
    EXPECT_EQ(percentDecode("a+b"), "a+b");
    // A plus sign becomes a space only when the second argument asks for it, as query strings
    // need.
    EXPECT_EQ(percentDecode("a+b", true), "a b");
    EXPECT_FALSE(percentDecode("100%"));
    EXPECT_EQ(escapePathCanonical("/a b/c?d!"), "/a%20b/c%3Fd%21");
}

TEST(FakeCorePathCodec, QueryItemsDecodeLikeUrlParseQuery) {
    // flag has no "=" and counts as present with an empty value. A bad escape or a semicolon drops
    // only its own item, and a value keeps any further "=" after the first.
    const auto q = QueryItems::parse(
        "url=https%3A%2F%2Fa.example%2Fx%3Fa%3D1%26b%3D2&timeout=5000&flag&sp=a+b&bad=%zz&x;y=1");
    EXPECT_EQ(q.get("url"), "https://a.example/x?a=1&b=2");
    EXPECT_EQ(q.get("timeout"), "5000");
    EXPECT_EQ(q.get("flag"), "");
    EXPECT_EQ(q.get("sp"), "a b");
    EXPECT_FALSE(q.has("bad"));
    EXPECT_FALSE(q.has("x;y"));
    EXPECT_FALSE(q.has("missing"));
    // An unescaped query keeps its "&" as a separator, as the core sees it.
    EXPECT_EQ(QueryItems::parse("url=http://a/?x=1&y=2&timeout=1").get("url"), "http://a/?x=1");
}
