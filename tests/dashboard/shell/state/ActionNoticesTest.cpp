// The notice of a failed action: its text in the interface language, one English log line, and
// nothing for an action that was cancelled.
#include "dashboard/shell/state/ActionNotices.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "tests/support/ScopedLanguage.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

// A request failure as the client throws it: shown text and log text may differ.
Error refused(const std::string& shown, const std::string& logged) {
    return Error(ErrorCategory::RequestFailed, shown, logged);
}

// Collects what is reported while it lives.
struct ReportedLines {
    ReportedLines() {
        log::installReportSink([this](log::Level, std::string_view category, std::string_view message) {
            lines.push_back("[" + std::string(category) + "] " + std::string(message));
        });
    }
    ~ReportedLines() { log::installReportSink({}); }
    std::vector<std::string> lines;
};

} // namespace

TEST(ActionNotices, TheNoticeNamesTheActionAndTheReasonInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        QString action;
        QString expected;
    };
    const Case cases[] = {
        {"en", kSelectNodeAction, "Node selection failed: HTTP error: 500"},
        {"en", kCloseConnectionsAction, "Closing connections failed: HTTP error: 500"},
        {"zh-Hans", kTestDelayAction, "延迟测试失败：HTTP error: 500"},
        {"zh-Hans", kUpdateProviderAction, "更新提供者失败：HTTP error: 500"},
        {"en", kApplySettingsAction, "Applying the settings failed: HTTP error: 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        test::ScopedLanguage language(QString::fromLatin1(c.language));
        const ActionFailure failure =
            ActionFailure::of(c.action, QString(), refused("HTTP error: 500", "HTTP error: 500"));
        EXPECT_EQ(noticeText(failure), c.expected);
    }
}

// The core's own words on a refused request reach the notice and the log, with the group and node
// the user acted on.
TEST(ActionNotices, TheCoreMessageAndTheSubjectAreInTheNoticeAndTheLog) {
    struct Case {
        const char* language;
        QString action;
        QString subject;
        api::ClashAPIError error;
        QString notice;
        std::string logged;
    };
    const Case cases[] = {
        {"en", kSelectNodeAction, QStringLiteral("Proxy → jp-01"),
         api::ClashAPIError::httpError(400, {}, QStringLiteral("Selector update error: proxy not exist")),
         "Node selection failed for Proxy → jp-01: Selector update error: proxy not exist (HTTP 400)",
         "[Dashboard] Node selection (Proxy → jp-01) failed: Selector update error: proxy not exist (HTTP "
         "400) "
         "[request failed]"},
        {"zh-Hans", kTestDelayAction, QStringLiteral("🚀 节点选择"),
         api::ClashAPIError::httpError(504, {}, QStringLiteral("get delay: all proxies timeout")),
         "延迟测试失败（🚀 节点选择）：get delay: all proxies timeout（HTTP 504）",
         "[Dashboard] Delay test (🚀 节点选择) failed: get delay: all proxies timeout (HTTP 504) [request "
         "failed]"},
        {"en", kCloseConnectionsAction, QString(), api::ClashAPIError::httpError(500),
         "Closing connections failed: HTTP error: 500",
         "[Dashboard] Closing connections failed: HTTP error: 500 [request failed]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        test::ScopedLanguage language(QString::fromLatin1(c.language));
        // The error is made in the language it is shown in, as the client makes it.
        const api::ClashAPIError error =
            c.error.errorCase() == api::ClashAPIError::Case::httpError
                ? api::ClashAPIError::httpError(c.error.statusCode(), {}, c.error.message())
                : c.error;
        ActionNotices notices;
        QSignalSpy posted(&notices, &ActionNotices::posted);
        ReportedLines reported;
        notices.report(ActionFailure::of(c.action, c.subject, error));
        ASSERT_EQ(posted.count(), 1);
        EXPECT_EQ(posted.first().first().toString(), c.notice);
        ASSERT_EQ(reported.lines.size(), 1u);
        EXPECT_EQ(reported.lines.front(), c.logged);
    }
}

TEST(ActionNotices, EachFailureIsPostedAndLoggedOnceInEnglishACancelledActionNot) {
    test::ScopedLanguage language(QStringLiteral("zh-Hans"));
    ActionNotices notices;
    QSignalSpy posted(&notices, &ActionNotices::posted);
    ReportedLines reported;

    notices.report(ActionFailure::of(kSelectNodeAction, QStringLiteral("Proxy → HK 01"),
                                     refused("请求失败", "the request failed")));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.first().first().toString(), "切换节点失败（Proxy → HK 01）：请求失败");
    ASSERT_EQ(reported.lines.size(), 1u);
    EXPECT_EQ(reported.lines.front(),
              "[Dashboard] Node selection (Proxy → HK 01) failed: the request failed [request failed]");

    notices.report(ActionFailure::of(kUpdateProviderAction, QStringLiteral("sub"),
                                     Error(ErrorCategory::Cancelled, "已取消", "cancelled")));
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(reported.lines.size(), 1u);

    // A reason of the dashboard's own is shown translated and logged in English.
    notices.report(ActionFailure::because(kResetRuleUsageAction, QString(),
                                          QStringLiteral("dashboard.rules.resetFailed")));
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.last().first().toString(),
              i18n::localized(kResetRuleUsageAction) + "失败：" +
                  i18n::localized(QStringLiteral("dashboard.rules.resetFailed")));
    ASSERT_EQ(reported.lines.size(), 2u);
    EXPECT_EQ(reported.lines.back(),
              "[Dashboard] Reset rule usage failed: the statistics file could not be changed [other]");

    // A reason in the tray app's words is shown as it came; none reads as unknown, never blank.
    notices.report(ActionFailure::told(kApplySettingsAction, QStringLiteral("内核未连接")));
    ASSERT_EQ(posted.count(), 3);
    EXPECT_EQ(posted.last().first().toString(), "应用设置失败：内核未连接");
    notices.report(ActionFailure::told(kApplySettingsAction, QStringLiteral(" ")));
    ASSERT_EQ(posted.count(), 4);
    EXPECT_EQ(posted.last().first().toString(),
              "应用设置失败：" + i18n::localized(QStringLiteral("dashboard.error.unknown")));
    EXPECT_EQ(reported.lines.size(), 4u);
}
