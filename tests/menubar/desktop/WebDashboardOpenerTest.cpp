// Opening the web dashboard: the core's secret reaches the browser through a private page, never
// through a program's arguments or environment; a failed opening says so with the address
// without its secret; the page goes after a while.
#include "menubar/desktop/WebDashboardOpener.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

namespace tarnwick {
namespace {

using test::TempDir;

const QString kSecret = QStringLiteral("Zq81vEbd6Bv36Y");
// What is left of `dashboardAddress` once its last item is taken out: host and port stay, and the
// fragment ends at `port=9090`.
const QString kAddressWithoutSecret =
    QStringLiteral("http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090");

// The secret sits in the fragment, the part of a URL that a browser keeps to itself and does not
// send to the server. `DecodedMode` takes the text literally, so a percent sign in a secret would
// not be read as the start of an escape.
QUrl dashboardAddress(const QString& secret) {
    QUrl url(QStringLiteral("http://127.0.0.1:9090/ui/zashboard/"));
    url.setFragment(QStringLiteral("/setup?hostname=127.0.0.1&port=9090&secret=") + secret,
                    QUrl::DecodedMode);
    return url;
}

// The permission bits without the file type. A failed `stat` gives 0, so a missing path fails the
// comparison with 0600 or 0700 instead of passing unnoticed.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A stand-in `xdg-open` first on PATH that records its arguments, its environment and the page
// it was given, then ends with `status`.
class WebDashboardOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        oldPath_ = qgetenv("PATH");
        // The old PATH stays behind the test's folder because the script itself needs `env` and
        // `cp`. The environment belongs to the whole process, so `TearDown` has to put the old
        // value back for the tests that follow.
        qputenv("PATH", QFile::encodeName(temp.filePath("bin")) + ':' + oldPath_);
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    void installOpener(const QByteArray& ending) {
        const QString record = temp.filePath("record");
        TempDir::writeFile(temp.filePath("bin/xdg-open"), "#!/bin/sh\n"
                                                          "printf '%s\\n' \"$@\" > '" +
                                                              QFile::encodeName(record) +
                                                              ".args'\n"
                                                              "env > '" +
                                                              QFile::encodeName(record) +
                                                              ".env'\n"
                                                              "page=${1#file://}\n"
                                                              "cp \"$page\" '" +
                                                              QFile::encodeName(record) +
                                                              ".page' 2>/dev/null\n" + ending + "\n");
        // Without the execute bit the search along PATH would pass over this file and could reach
        // a real `xdg-open` further on.
        QFile::setPermissions(temp.filePath("bin/xdg-open"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray recorded(const char* what) const { return TempDir::readFile(temp.filePath("record.") + what); }

    // The options point at the fixture's clock, lists and `pressed`, so an opener must not outlive
    // the test that made it. With no `folder` given, the pages turn up in the folder named by
    // TARNWICK_RUNTIME_DIR, where `pages` looks for them.
    std::unique_ptr<WebDashboardOpener>
    makeOpener(std::chrono::milliseconds patience = std::chrono::seconds(10),
               std::function<QString()> folder = {}) {
        WebDashboardOpener::Options options;
        options.runtimeFolder = std::move(folder);
        // The page's lifetime passes only when a test calls `advance`, so no test has to wait a
        // real minute.
        options.clock = &clock;
        options.openerPatience = patience;
        options.ask = [this](const QString& title, const QString& text, const QStringList& buttons) {
            // The whole alert becomes one string, `title | text | button,button`, so a single
            // comparison covers its wording and the order of its buttons. `pressed` is read when
            // the question is asked, so a test can change the answer between two openings of the
            // same opener.
            alerts.append(title + " | " + text + " | " + buttons.join(","));
            return answer(pressed);
        };
        options.copyText = [this](const QString& text) { copied.append(text); };
        return std::make_unique<WebDashboardOpener>(std::move(options));
    }
    // The button is copied into the coroutine's own frame, so the task needs nothing from the
    // lambda that made it.
    static QCoro::Task<int> answer(int button) { co_return button; }

    QStringList pages() const {
        return QDir(runtimeFolder()).entryList({QStringLiteral("web-dashboard-*")}, QDir::Files);
    }
    QString runtimeFolder() const { return qEnvironmentVariable("TARNWICK_RUNTIME_DIR"); }

    TempDir temp;
    async::ManualClock clock;
    QStringList alerts;
    QStringList copied;
    // The index of the button as listed in the alert: 0 copies the address, 1 is OK. The default
    // therefore leaves `copied` empty.
    int pressed = 1;
    test::LogCapture log;

private:
    QByteArray oldPath_;
};

TEST_F(WebDashboardOpenerTest, TheSecretReachesTheBrowserThroughAPrivatePageAndNoProgramSeesIt) {
    installOpener("exit 0");
    // A page an earlier run left behind goes with the next opening.
    QDir().mkpath(runtimeFolder());
    TempDir::writeFile(runtimeFolder() + "/web-dashboard-left.html", "old");
    const auto opener = makeOpener();

    EXPECT_TRUE(test::runTask(opener->open(dashboardAddress(kSecret))));

    const QByteArray arguments = recorded("args");
    ASSERT_FALSE(arguments.isEmpty()) << "the opener was not started";
    EXPECT_FALSE(arguments.contains(kSecret.toUtf8())) << arguments.toStdString();
    EXPECT_TRUE(arguments.startsWith("file://")) << arguments.toStdString();
    const QByteArray environment = recorded("env");
    ASSERT_FALSE(environment.isEmpty());
    EXPECT_FALSE(environment.contains(kSecret.toUtf8()));

    // The page holds the whole address, and only its owner can read it, in a folder only its
    // owner can enter.
    const QByteArray page = recorded("page");
    EXPECT_TRUE(page.contains(kSecret.toUtf8())) << page.toStdString();
    EXPECT_TRUE(
        page.contains("location.replace(\"http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1"
                      "\\u0026port=9090\\u0026secret=" +
                      kSecret.toUtf8() + "\")"))
        << page.toStdString();
    // One page, not two: the leftover is gone, while the new page stays although the script has
    // already ended.
    ASSERT_EQ(pages().size(), 1) << pages().join(",").toStdString();
    const QString pagePath = runtimeFolder() + "/" + pages().first();
    // Trimming takes off the line break that `printf` adds. As the script writes each argument on
    // its own line, equality with the whole record also shows that the page's URL was the only
    // argument.
    EXPECT_EQ(QUrl::fromLocalFile(pagePath).toString(QUrl::FullyEncoded).toUtf8(), arguments.trimmed());
    EXPECT_EQ(modeOf(pagePath), 0600u);
    EXPECT_EQ(modeOf(runtimeFolder()), 0700u);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();

    // The browser had its while to read it; then it goes.
    clock.advance(std::chrono::seconds(59));
    // The lifetime is checked at its edge: after 59 seconds the page is still there, and the 60th
    // removes it.
    EXPECT_TRUE(QFileInfo::exists(pagePath));
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(QFileInfo::exists(pagePath));
    EXPECT_TRUE(pages().isEmpty());
}

TEST_F(WebDashboardOpenerTest, AFailedOpeningShowsTheAddressWithoutTheSecretAndCopiesThat) {
    // Exit status 3 makes this a failed opening. The status turns up again in the log line checked
    // below.
    installOpener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3");
    pressed = 0; // "Copy"
    const auto opener = makeOpener();

    EXPECT_FALSE(test::runTask(opener->open(dashboardAddress(kSecret))));

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first(),
              i18n::localized("web_dashboard.failed.title") + " | " +
                  i18n::localized("web_dashboard.failed.no_browser") + "\n\n" +
                  i18n::localized("web_dashboard.failed.shown_address").arg(kAddressWithoutSecret) + " | " +
                  i18n::localized("web_dashboard.copy_address") + "," + i18n::localized("common.ok"));
    EXPECT_FALSE(alerts.first().contains(kSecret));
    // The clipboard gets the same shortened address as the alert; the full one, secret included,
    // is given to neither.
    EXPECT_EQ(copied, QStringList{kAddressWithoutSecret});
    EXPECT_FALSE(recorded("args").contains(kSecret.toUtf8()));
    // Nothing will read the page: it goes at once.
    EXPECT_TRUE(pages().isEmpty());
    const QStringList lines = log.matching("Open failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(kAddressWithoutSecret + " (xdg-open ended with status 3)"))
        << lines.first().toStdString();
    // Goes through all captured entries, not just the failure line, so a secret logged at some
    // other step would be found too.
    EXPECT_FALSE(log.entries().join("\n").contains(kSecret));

    // "OK" copies nothing.
    pressed = 1;
    // The same opener is used again, so a failure does not use it up. The second alert raises the
    // count to 2, while `copied` keeps its single entry from the first.
    EXPECT_FALSE(test::runTask(opener->open(dashboardAddress(kSecret))));
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(copied.size(), 1);

    // No page can be written (a file where the folder should be): nothing is started, and the
    // alert says why.
    QFile::remove(temp.filePath("record.args"));
    // A plain file in the folder's place makes the write fail for every user, root included, which
    // a folder without write permission would not do.
    TempDir::writeFile(temp.filePath("not-a-folder"), "");
    const auto blocked =
        makeOpener(std::chrono::seconds(10), [this] { return temp.filePath("not-a-folder"); });
    EXPECT_FALSE(test::runTask(blocked->open(dashboardAddress(kSecret))));
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_TRUE(alerts.last().startsWith(
        i18n::localized("web_dashboard.failed.title") + " | " +
        i18n::localized("web_dashboard.failed.page").arg(temp.filePath("not-a-folder"))))
        << alerts.last().toStdString();
    EXPECT_FALSE(alerts.last().contains(kSecret));
    // The record was deleted before this opening, so its absence shows that the script did not run
    // again.
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("record.args")));
    EXPECT_EQ(log.matching("Web dashboard page not written").size(), 1);
}

// xdg-open may run the browser itself and wait for it: that counts as opened, and neither the
// opener's end nor this object's ends the browser.
TEST_F(WebDashboardOpenerTest, AnOpenerThatStaysWithItsBrowserIsOpenedAndLeftRunning) {
    // `exec` keeps the shell's process number, so the number written by `echo $$` is also that of
    // the `sleep`, and killing it leaves no child behind.
    installOpener("echo $$ > '" + QFile::encodeName(temp.filePath("record.pid")) + "'\nexec sleep 60");
    // A patience of 100 ms against a sleep of 60 seconds: the wait runs out while the script is
    // still alive, and that has to count as success.
    auto opener = makeOpener(std::chrono::milliseconds(100));
    EXPECT_TRUE(test::runTask(opener->open(dashboardAddress(kSecret))));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(pages().size(), 1);
    // It may have got this far after the wait or not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded("pid").endsWith('\n'); }, 10000));
    const qint64 pid = recorded("pid").trimmed().toLongLong();
    // Text that is no number converts to 0, and `kill` with 0 would signal the test's own process
    // group. The assertion ends the test before that can happen.
    ASSERT_GT(pid, 1);
    // Destroying the opener is the step under test: it has to remove the page without the clock
    // moving, yet leave the started process alone.
    opener.reset();
    EXPECT_TRUE(pages().isEmpty()) << "the page goes with the opener";
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    // The state letter follows the command name in parentheses, and `Z` marks a process that has
    // ended but was not yet reaped. Such a process still has its entry under `/proc`, so being
    // able to open the file would not be proof enough.
    EXPECT_FALSE(stat.readAll().contains(") Z ")) << "still running";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Reaped once the event loop sees it end.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000));
}

// Whatever the secret holds, the page's script and refresh give back exactly the address, and
// the address shown and copied has nothing of the secret.
TEST(WebDashboardAddress, ThePageCarriesTheAddressIntactAndTheShownOneHasNoSecret) {
    // Apart from the plain one, these hold characters with a meaning in a URL, in an HTML
    // attribute or in a script string, or characters outside ASCII.
    const QString secrets[] = {
        QStringLiteral("plain123"), QStringLiteral("a b"),      QStringLiteral("x&secret=y&z"),
        QStringLiteral("q#r?s"),    QStringLiteral("'\"<>&\\"), QStringLiteral("</script><script>alert(1)//"),
        QStringLiteral("密钥"),
    };
    for (const QString& secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        const QUrl address = dashboardAddress(secret);
        EXPECT_EQ(webDashboardAddressWithoutSecret(address).toString(), kAddressWithoutSecret);

        const QString page = QString::fromUtf8(webDashboardHandOverPage(address));
        // The secret containing `</script><script>` would raise both counts if it came through
        // unescaped.
        EXPECT_EQ(page.count(QStringLiteral("<script")), 1);
        EXPECT_EQ(page.count(QStringLiteral("</script")), 1);
        const QRegularExpressionMatch script =
            QRegularExpression(QStringLiteral("location\\.replace\\(\"([^\"]*)\"\\);</script>")).match(page);
        ASSERT_TRUE(script.hasMatch()) << page.toStdString();
        QString inScript = script.captured(1);
        for (const QRegularExpressionMatch& escape :
             QRegularExpression(QStringLiteral("\\\\u00([0-9a-f]{2})")).globalMatch(script.captured(1)))
            inScript.replace(escape.captured(0), QChar(escape.captured(1).toInt(nullptr, 16)));
        EXPECT_EQ(inScript.toUtf8(), address.toEncoded());

        const QRegularExpressionMatch refresh =
            QRegularExpression(QStringLiteral("content=\"0; url=([^\"]*)\"")).match(page);
        ASSERT_TRUE(refresh.hasMatch()) << page.toStdString();
        QString inAttribute = refresh.captured(1);
        // The attribute is read back the way an HTML parser does it. These references are decimal,
        // so `&#38;` captures `38` and needs no base to become `&`.
        for (const QRegularExpressionMatch& escape :
             QRegularExpression(QStringLiteral("&#([0-9]+);")).globalMatch(refresh.captured(1)))
            inAttribute.replace(escape.captured(0), QChar(escape.captured(1).toInt()));
        EXPECT_EQ(inAttribute.toUtf8(), address.toEncoded());
    }
}

TEST(WebDashboardAddress, AFolderWithoutTheDashboardsIndexPageIsMissing) {
    TempDir temp;
    const QString folder = temp.filePath("work/ui/zashboard");
    QDir().mkpath(folder);
    // The folder exists but is empty. The result is the path that lacks the dashboard, and
    // `nullopt` means that nothing is missing.
    EXPECT_EQ(missingWebDashboard(folder), folder);
    QDir().mkpath(folder + "/index.html"); // a folder of that name is no page
    EXPECT_EQ(missingWebDashboard(folder), folder);
    // The folder has to go first, since a file cannot be created under a name that a folder still
    // holds.
    QDir(folder).rmdir("index.html");
    TempDir::writeFile(folder + "/index.html", "<html></html>");
    EXPECT_EQ(missingWebDashboard(folder), std::nullopt);
}

} // namespace
} // namespace tarnwick
