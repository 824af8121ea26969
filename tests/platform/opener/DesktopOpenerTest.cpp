// The desktop's opener as both apps use it: an opener that starts and fails is a failure with
// its reason, in the user's language on screen and in English in the log.
#include "platform/opener/DesktopOpener.h"

#include "common/log/ReportSink.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

// An opener standing in for xdg-open: a shell script with the given body.
QString writeOpener(const test::TempDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The lines reported below the apps' loggers while it lives.
class ReportedLines {
public:
    ReportedLines() {
        log::installReportSink([this](log::Level level, std::string_view category, std::string_view message) {
            if (level >= log::Level::Warning)
                lines.push_back(std::string(category) + ": " + std::string(message));
        });
    }
    ~ReportedLines() { log::installReportSink({}); }
    std::vector<std::string> lines;
};

TEST(DesktopOpener, AnOpenerThatFailsIsAFailureWithItsReason) {
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<OpenFailure::Case> failure;
        QString reason; // after the opener's path
    };
    const std::vector<Case> cases{
        {"opens", "exit 0", std::nullopt, {}},
        {"no handler", "exit 3", OpenFailure::Case::endedWithStatus, " ended with status 3"},
        {"killed", "kill -9 $$", OpenFailure::Case::crashed, " crashed"},
    };
    const test::ScopedLanguage english("en");
    test::TempDir dir;
    for (const Case& c : cases) {
        const QString opener = writeOpener(dir, QString::fromLatin1(c.name).replace(' ', '-'), c.body);
        const std::optional<OpenFailure> failure =
            test::runTask(openWithDesktop(QUrl::fromLocalFile(dir.path()), opener));
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << c.name;
        if (!failure)
            continue;
        EXPECT_EQ(failure->failureCase(), *c.failure) << c.name;
        EXPECT_EQ(failure->reason(), opener + c.reason) << c.name;
    }
}

TEST(DesktopOpener, TheReasonIsInTheUsersLanguageAndTheLogInEnglish) {
    const test::ScopedLanguage chinese("zh-Hans");
    test::TempDir dir;
    const QString opener = writeOpener(dir, "opener", "exit 3");
    const std::optional<OpenFailure> failure =
        test::runTask(openWithDesktop(QUrl(QStringLiteral("https://example.org/notes")), opener));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), opener + QStringLiteral(" 以状态 3 结束"));
    EXPECT_EQ(failure->logText(), (opener + QStringLiteral(" ended with status 3")).toStdString());
}

TEST(DesktopOpener, AFailureIsLoggedWithWhereAndWhy) {
    test::TempDir dir;
    const QString failing = writeOpener(dir, "failing", "exit 3");
    const QString working = writeOpener(dir, "working", "exit 0");
    ReportedLines reported;
    // The address's query and fragment may hold the core's secret: the log leaves them out.
    const QUrl page(QStringLiteral("https://user:pw@example.org/ui?secret=s3#token"));
    EXPECT_FALSE(test::runTask(openWithDesktopOrLog(page, failing)));
    EXPECT_FALSE(test::runTask(openWithDesktopOrLog(QUrl::fromLocalFile(dir.path()), failing)));
    EXPECT_TRUE(test::runTask(openWithDesktopOrLog(QUrl::fromLocalFile(dir.path()), working)));
    EXPECT_EQ(
        reported.lines,
        (std::vector<std::string>{
            ("UI: Open failed: https://example.org/ui (" + failing + " ended with status 3)").toStdString(),
            ("UI: Open failed: " + dir.path() + " (" + failing + " ended with status 3)").toStdString()}));
}

} // namespace
} // namespace tarnwick::platform
