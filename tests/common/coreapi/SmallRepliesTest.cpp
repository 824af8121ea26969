// The small replies both apps decode alike: "/version" and a group's delay map.
#include "common/coreapi/GroupDelays.h"
#include "common/coreapi/StatusRecords.h"
#include "common/json/JsonDecodeError.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;

TEST(SmallReplies, Version) {
    // A missing "meta" decodes as unset, not as false.
    EXPECT_EQ(VersionResponse::fromJson(R"({"version":"v1.19.2"})"),
              (VersionResponse{std::nullopt, "v1.19.2"}));
    EXPECT_EQ(VersionResponse::fromJson(R"({"meta":true,"version":""})"), (VersionResponse{true, ""}));
    // The version has to be there and be text, though it may be empty.
    EXPECT_THROW(VersionResponse::fromJson(R"({"meta":true})"), json::JsonDecodeError);
    EXPECT_THROW(VersionResponse::fromJson(R"({"version":1})"), json::JsonDecodeError);
    EXPECT_THROW(VersionResponse::fromJson("[]"), json::JsonDecodeError);
}

TEST(SmallReplies, DelayMap) {
    EXPECT_EQ(decodeDelayMap(R"({"HK 1":120,"JP":0})"), (QMap<QString, qint64>{{"HK 1", 120}, {"JP", 0}}));
    try {
        // One bad value refuses the whole map rather than dropping its entry. Without the
        // ADD_FAILURE below, a call that doesn't throw would pass unnoticed.
        decodeDelayMap(R"({"HK":120,"JP":1.5})");
        ADD_FAILURE() << "a fraction decoded";
    } catch (const json::JsonDecodeError& e) {
        // The path names the key that failed, not just the map.
        EXPECT_EQ(e.path(), R"(GroupDelay["JP"])");
    }
}
