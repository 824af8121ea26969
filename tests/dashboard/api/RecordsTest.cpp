/*
 * Checks three small pieces of the dashboard's status data without a server: the decoding of the
 * core's configuration, the traffic history of fixed length, and the translated texts of API
 * errors.
 */
#include "common/coreapi/ClashAPIError.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/CoreStatus.h"
#include "tests/support/ScopedLanguage.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

TEST(DashboardStatusRecords, ConfigDecodesByItsOwnKeysOnly) {
    const ClashConfig config = ClashConfig::fromCamelCaseJson(
        R"({"port":7890,"mode":"rule","mixed-port":7890,"log-level":"info","allowLan":null})");
    // Only the camel-case keys are read, so "mixed-port" and "log-level" leave their fields empty.
    EXPECT_EQ(config.port, 7890);
    EXPECT_EQ(config.mode, "rule");
    EXPECT_EQ(config.mixedPort, std::nullopt);
    EXPECT_EQ(config.logLevel, std::nullopt);
    EXPECT_EQ(config.allowLan, std::nullopt);
    // A number written as text is refused, not converted.
    EXPECT_THROW(ClashConfig::fromCamelCaseJson(R"({"port":"7890"})"), json::JsonDecodeError);
}

TEST(DashboardStatusRecords, TheHistoryKeepsThirtyPoints) {
    TrafficData data;
    ASSERT_EQ(data.history.uploadPoints.size(), 30);
    ASSERT_EQ(data.history.downloadPoints.size(), 30);
    // The history starts full with 30 points, and each append drops the oldest. After 31 appends
    // the starting points and the 1 are gone, leaving 2 to 31.
    for (qint64 i = 1; i <= 31; ++i)
        data.history.append(i, -i);
    EXPECT_EQ(data.history.uploadPoints.size(), 30);
    EXPECT_EQ(data.history.uploadPoints.first(), 2);
    EXPECT_EQ(data.history.uploadPoints.last(), 31);
    EXPECT_EQ(data.history.downloadPoints.last(), -31);
}

TEST(DashboardStatusRecords, ErrorTextsAreTheFixedOnes) {
    // Stays in scope to the end of the test, so that all the texts below are made in Chinese.
    const test::ScopedLanguage chinese(QStringLiteral("zh-Hans"));
    EXPECT_EQ(api::ClashAPIError::httpError(502).text(), QStringLiteral("HTTP 错误: 502"));
    // The status is printed as given, even when it is no HTTP status.
    EXPECT_EQ(api::ClashAPIError::httpError(-1).text(), QStringLiteral("HTTP 错误: -1"));
    EXPECT_EQ(api::ClashAPIError::socketError("").text(), QStringLiteral("Socket 错误: "));
    EXPECT_EQ(api::ClashAPIError::connectionFailed().text(), QStringLiteral("连接失败"));
    EXPECT_EQ(api::ClashAPIError::invalidResponse().text(), QStringLiteral("无效的响应"));
    EXPECT_EQ(api::ClashAPIError::invalidURL().text(), QStringLiteral("无效的 URL"));
    EXPECT_EQ(api::ClashAPIError::decodingError().text(), QStringLiteral("数据解析错误"));
}
