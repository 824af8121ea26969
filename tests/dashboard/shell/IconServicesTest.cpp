/*
 * Checks how programs, providers and proxy groups get their icons. A make-believe desktop in a
 * temporary directory gives each application a picture of its own colour, so the middle pixel of
 * an icon tells which entry was found. The fallback icons are told apart by cache key, which works
 * because the service hands out the same icon again. Downloaded icons come from a local HTTP
 * server whose request counts show what was kept and what was fetched again. The last tests draw
 * the icons onto a sheet and sample the warning triangle point by point.
 */
#include "dashboard/shell/DesktopEntries.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/ProcessIconService.h"
#include "dashboard/shell/ProviderIcons.h"
#include "dashboard/shell/ProxyIconCache.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/SymbolTiles.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using test::runTask;

namespace {

// Encodes an 8 by 8 picture of one colour in memory. The buffer has to be open for writing before
// save, or nothing is written to bytes.
QByteArray pngOf(QColor fill) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QColor centreOf(const QIcon& icon) {
    // File icons are not scaled up: an 8-pixel picture comes back at 8 pixels.
    const QImage image = icon.pixmap(QSize(16, 16), 1.0).toImage();
    // The middle is taken from the picture that came back, not from the size asked for: at 8
    // pixels it is (4, 4), while (8, 8) would lie outside.
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure here ends
// this helper, not the caller, which goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Installed applications and running programs of a make-believe desktop.
struct IconFixture : ::testing::Test {
    test::TempDir dir;
    QString apps;
    QString proc;

    // Viewer is red, Tool is green and Run App is blue. The tests name the expected application by
    // these colours.
    void SetUp() override {
        apps = dir.path() + "/applications";
        proc = dir.path() + "/proc";
        writeFile(dir.path() + "/red.png", pngOf(Qt::red));
        writeFile(dir.path() + "/green.png", pngOf(Qt::green));
        writeFile(dir.path() + "/blue.png", pngOf(Qt::blue));
        // The program, the window class and the file name are spelled differently, so a lookup by
        // one of them cannot succeed through another by accident of case.
        writeFile(
            apps + "/org.example.Viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=" + (dir.path() + "/red.png").toUtf8() +
                "\nExec=/usr/bin/exviewer %U\nStartupWMClass=ExViewer\n");
        // The file is called tool_tool while the program is tool, so the snap lookup cannot rely
        // on the two being equal.
        writeFile(apps + "/tool_tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nIcon=" +
                                                   (dir.path() + "/green.png").toUtf8() + "\nExec=tool\n");
        // The command is quoted because its path contains a space. Split at that space, the
        // program would come out as "Run" and not as runapp.
        writeFile(apps + "/runner.desktop", "[Desktop Entry]\nType=Application\nName=Run App\nIcon=" +
                                                (dir.path() + "/blue.png").toUtf8() +
                                                "\nExec=\"/opt/Run App/runapp\"\n");
        // Running: the run app (its executable link only needs to name it) and a shell.
        QDir().mkpath(proc + "/42");
        QFile::link("/opt/Run App/runapp", proc + "/42/exe");
        writeFile(proc + "/42/comm", "runapp\n");
        // This process has no exe link, only its name.
        writeFile(proc + "/7/comm", "bash\n");
    }

    ProcessIconService service() {
        return ProcessIconService(ProcessIconService::Sources{{apps}, proc, "no-such-theme-icon"});
    }
};

} // namespace

TEST(DesktopEntryTest, OnlyTheDesktopEntryGroupOfAVisibleApplicationCounts) {
    // The translated name and the keys of the action group must not replace those of the main
    // group. Both commands are cut down to a file name: Exec gives its first word, env, and not
    // the mailer it starts, and TryExec gives mailer from its full path. The entry has no Type
    // line and is still accepted.
    const auto entry = parseDesktopEntry("[Desktop Entry]\nName=Mail\nName[de]=Post\nIcon=mail\n"
                                         "Exec=env FOO=1 /usr/bin/mailer --x\nTryExec=/usr/bin/mailer\n"
                                         "[Desktop Action New]\nName=New\nExec=other\n",
                                         "mail");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Mail");
    EXPECT_EQ(entry->icon, "mail");
    EXPECT_EQ(entry->execName, "env");
    EXPECT_EQ(entry->tryExecName, "mailer");
    // Four ways to give no entry: hidden, another Type, keys outside the group, and no content at
    // all.
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nHidden=true\nName=x\n", "x"));
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Link\nName=x\n", "x"));
    EXPECT_FALSE(parseDesktopEntry("Name=x\n", "x"));
    EXPECT_FALSE(parseDesktopEntry(QByteArray(), "x"));
}

TEST_F(IconFixture, AnEntryLargerThanTheBoundIsNotRead) {
    // The padding alone is as long as the bound, so with the header the file is over it. Being a
    // comment line, it leaves the entry otherwise well formed, and size is the one reason to leave
    // it out.
    writeFile(apps + "/huge.desktop",
              "[Desktop Entry]\nName=Huge\nExec=huge\n" + QByteArray(DesktopEntryIndex::kMaxEntryBytes, '#'));
    DesktopEntryIndex index({apps});
    EXPECT_FALSE(index.byId("huge"));
    // The large file costs the index only that one entry. The window class was written as ExViewer
    // and is found in lower case.
    EXPECT_TRUE(index.byId("org.example.Viewer"));
    EXPECT_TRUE(index.byWmClass("exviewer"));
}

TEST_F(IconFixture, NamesNoApplicationKnowsGetTheHelperDaemonOrGenericIcon) {
    ProcessIconService icons = service();
    struct Case {
        const char* name;
        // Points at icons held by the service, so the service has to outlive the table.
        const QIcon* expected;
    };
    // Helper is found anywhere in a name and in any case. A final d marks a daemon in sshd and
    // cupsd, but it is not enough by itself: abd and installed both get the generic icon.
    const Case cases[] = {
        {"GoogleUpdateHelper", &icons.helperIcon()},
        {"my-HELPER-x", &icons.helperIcon()},
        {"sshd", &icons.daemonIcon()},
        {"cupsd", &icons.daemonIcon()},
        {"abd", &icons.defaultAppIcon()},
        {"installed", &icons.defaultAppIcon()},
        // The platform-service rule does not apply here.
        {"com.apple.something", &icons.defaultAppIcon()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(icons.iconForProcessName(c.name).cacheKey(), c.expected->cacheKey()) << c.name;
}

TEST_F(IconFixture, EmptyAndPlaceholderNamesGetTheGenericIconWithoutCaching) {
    ProcessIconService icons = service();
    EXPECT_EQ(icons.iconForProcessPath("").cacheKey(), icons.defaultAppIcon().cacheKey());
    EXPECT_EQ(icons.iconForProcessName("-").cacheKey(), icons.defaultAppIcon().cacheKey());
    EXPECT_EQ(icons.iconForProcessName("Unknown").cacheKey(), icons.defaultAppIcon().cacheKey());
    // The three lookups above returned the generic icon and left nothing behind.
    EXPECT_EQ(icons.cacheSize(), 0u);
    // In lower case it is no placeholder but an ordinary program name, and so it takes a place in
    // the cache.
    icons.iconForProcessName("unknown");
    EXPECT_EQ(icons.cacheSize(), 1u);
    EXPECT_FALSE(icons.defaultAppIcon().isNull());
}

TEST_F(IconFixture, InstallPathsOfFlatpakAndSnapResolveToTheirApplication) {
    ProcessIconService icons = service();
    // The segment after app is the application's id and matches the file name of its entry.
    const QString flatpak = "/var/lib/flatpak/app/org.example.Viewer/x86_64/stable/abc/files/bin/exviewer";
    const QIcon viewer = icons.iconForProcessPath(flatpak);
    EXPECT_EQ(centreOf(viewer), QColor(Qt::red));
    // Asked a second time, the same path gives the same icon and the cache still holds one entry.
    EXPECT_EQ(icons.iconForProcessPath(flatpak).cacheKey(), viewer.cacheKey());
    EXPECT_EQ(icons.cacheSize(), 1u);
    // The program tool-bin appears in no Exec line. The snap's name, tool, in the path is what
    // leads to the entry.
    EXPECT_EQ(centreOf(icons.iconForProcessPath("/snap/tool/12/usr/bin/tool-bin")), QColor(Qt::green));
    // A program a desktop entry starts stands for that application.
    EXPECT_EQ(centreOf(icons.iconForProcessPath("/usr/bin/exviewer")), QColor(Qt::red));
    // Anything else is classified by its name.
    EXPECT_EQ(icons.iconForProcessPath("/usr/sbin/unknownd").cacheKey(), icons.daemonIcon().cacheKey());
}

TEST_F(IconFixture, NamesFindEntriesByIdOrProgramThenTheRunningApplications) {
    ProcessIconService icons = service();
    // Found by the entry's file name; the line below finds the same entry by the program in its
    // Exec line.
    EXPECT_EQ(centreOf(icons.iconForProcessName("org.example.Viewer")), QColor(Qt::red));
    EXPECT_EQ(centreOf(icons.iconForProcessName("exviewer")), QColor(Qt::red));
    // "Run" is part of the running application's entry name.
    EXPECT_EQ(centreOf(icons.iconForProcessName("Run")), QColor(Qt::blue));
    // The program was written as runapp, so running applications are matched without regard to
    // case.
    ASSERT_TRUE(icons.runningApplicationIcon("RUNAPP"));
    // The shell runs but no entry names it.
    EXPECT_FALSE(icons.runningApplicationIcon("bash"));
}

TEST(ProviderKindsTest, KindsParseExactlyAndUnknownTextsShowAsUnknown) {
    // The parser gives an empty result for a text in the wrong case. The OrUnknown form turns that
    // into the unknown kind, which has a symbol of its own to show.
    EXPECT_EQ(providerVehicleTypeFromRaw("HTTP"), ProviderVehicleType::http);
    EXPECT_FALSE(providerVehicleTypeFromRaw("http"));
    EXPECT_EQ(providerVehicleTypeOrUnknown("http"), ProviderVehicleType::unknown);
    EXPECT_EQ(symbol(ProviderVehicleType::unknown), "questionmark.circle");
    EXPECT_EQ(tint(ProviderVehicleType::inlineList), NamedColor::purple);
    EXPECT_EQ(ruleBehaviorFromRaw("IPCIDR"), RuleBehavior::ipcidr);
    EXPECT_FALSE(ruleBehaviorFromRaw("ipcidr"));
    EXPECT_EQ(symbol(ruleBehaviorOrUnknown("Domain")), "doc.plaintext");
}

// The cache is built on the loader, so the loader has to be declared before it. The loader's log
// lines are dropped.
struct ProxyIconCacheTest : ::testing::Test {
    test::LocalHttpServer server;
    ImageLoader loader{[](log::Level, const QString&, const QString&) {}};
    ProxyIconCache cache{loader};
};

TEST_F(ProxyIconCacheTest, GroupsWithoutAnAddressKeepTheEarlierOneAndImagesLoadOnce) {
    server.setResponse("/a.png", {200, pngOf(Qt::red)});
    server.setResponse("/b.png", {200, pngOf(Qt::blue)});
    cache.updateIconURLs({{"Proxy", server.url("/a.png")}, {"Auto", std::nullopt}});
    // An empty address and a missing one both count as none. Proxy therefore keeps the address
    // from the line above, and Auto still has nothing.
    cache.updateIconURLs({{"Proxy", QString()}, {"Auto", std::nullopt}});
    EXPECT_EQ(cache.iconURL("Proxy"), server.url("/a.png"));
    EXPECT_FALSE(cache.iconURL("Auto"));
    const auto first = runTask(cache.icon("Proxy"));
    ASSERT_TRUE(first);
    EXPECT_EQ(QColor(first->pixel(0, 0)), QColor(Qt::red));
    // A changed address keeps the image already loaded.
    cache.updateIconURLs({{"Proxy", server.url("/b.png")}});
    // Red is the picture from /a.png, although the group's address is /b.png by now. The single
    // request in the count below confirms that the second picture was not fetched.
    const auto again = runTask(cache.icon("Proxy"));
    ASSERT_TRUE(again);
    EXPECT_EQ(QColor(again->pixel(0, 0)), QColor(Qt::red));
    EXPECT_EQ(server.totalRequests(), 1);
    EXPECT_FALSE(runTask(cache.icon("Auto")));
}

TEST(ImageLoaderDashboardTest, OneAddressLoadsOnceAndFailuresGiveNothing) {
    test::LocalHttpServer server;
    server.setResponse("/icon.png", {200, pngOf(Qt::red)});
    server.setResponse("/missing.png", {404, "no"});
    ImageLoader loader{[](log::Level, const QString&, const QString&) {}};
    EXPECT_EQ(ImageLoader::Limits{}.transferTimeout, std::chrono::seconds(10));
    // Both loads are started before either is waited for, so the second is asked for while the
    // first may still be under way. One request has to serve both.
    auto a = loader.loadImage(server.url("/icon.png"));
    auto b = loader.loadImage(server.url("/icon.png"));
    EXPECT_TRUE(runTask(std::move(a)));
    EXPECT_TRUE(runTask(std::move(b)));
    EXPECT_EQ(server.requestCount("/icon.png"), 1);
    // A failure is not remembered: asking again sends a second request, so an icon that appears
    // later can still be loaded.
    EXPECT_FALSE(runTask(loader.loadImage(server.url("/missing.png"))));
    EXPECT_FALSE(runTask(loader.loadImage(server.url("/missing.png"))));
    EXPECT_EQ(server.requestCount("/missing.png"), 2);
    // An address that is not HTTP gives nothing, even where such a file exists.
    EXPECT_FALSE(runTask(loader.loadImage("file:///etc/hostname")));
}

TEST(IconScreenshots, ProcessAndProviderIconsAtTwoScales) {
    // With no application directories and no process directory, the sheet does not depend on what
    // is installed or running.
    ProcessIconService icons(ProcessIconService::Sources{{}, QString(), "no-such-theme-icon"});
    const QList<QIcon> row = {icons.helperIcon(),    icons.daemonIcon(),    icons.systemServiceIcon(),
                              icons.proxyIcon(),     icons.interfaceIcon(), icons.hostnameIcon(),
                              icons.defaultAppIcon()};
    // Seven icons in steps of 40 with a margin of 8 make 288 pixels.
    QImage sheet(QSize(row.size() * 40 + 8, 120), QImage::Format_ARGB32);
    sheet.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&sheet);
    for (int i = 0; i < row.size(); ++i) {
        painter.drawPixmap(8 + i * 40, 8, row[i].pixmap(QSize(16, 16), 1.0));
        painter.drawPixmap(8 + i * 40, 32, row[i].pixmap(QSize(32, 32), 1.0));
    }
    const QList<std::pair<QString, NamedColor>> providers = {
        {symbol(ProviderVehicleType::http), tint(ProviderVehicleType::http)},
        {symbol(ProviderVehicleType::file), tint(ProviderVehicleType::file)},
        {symbol(ProviderVehicleType::inlineList), tint(ProviderVehicleType::inlineList)},
        {symbol(ProviderVehicleType::compatible), tint(ProviderVehicleType::compatible)},
        {symbol(RuleBehavior::domain), tint(RuleBehavior::domain)},
        {symbol(RuleBehavior::ipcidr), tint(RuleBehavior::ipcidr)},
        {symbol(RuleBehavior::classical), tint(RuleBehavior::classical)},
        {symbol(RuleBehavior::unknown), tint(RuleBehavior::unknown)}};
    painter.end();
    // The eight provider tiles need 8 * 36 + 8 = 296 pixels, more than the 288 of the sheet, so
    // the width is the larger of the two. The int is spelled out because std::max needs both
    // arguments of one type and size() may return a wider one.
    QImage wide(QSize(std::max<int>(sheet.width(), providers.size() * 36 + 8), sheet.height()),
                QImage::Format_ARGB32);
    wide.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter out(&wide);
    out.drawImage(0, 0, sheet);
    for (int i = 0; i < providers.size(); ++i) {
        // The view is never shown; grab renders it as it stands.
        ProviderIconView view(providers[i].first, providers[i].second);
        out.drawPixmap(8 + i * 36, 80, view.grab());
    }
    out.end();
    EXPECT_TRUE(test::saveScreenshot(wide, "dashboard-icons.png"));
    // A glyph is drawn: the proxy tile is not one flat colour.
    const QImage proxy = icons.proxyIcon().pixmap(QSize(32, 32), 1.0).toImage();
    // Compares the middle of the tile with a point at the same height near its left side, where
    // there is just the fill.
    EXPECT_NE(proxy.pixel(16, 16), proxy.pixel(4, 16));
}

// The warning triangle: orange, with its mark white where the artwork leaves it open.
TEST(WarningSymbolTest, AnOrangeTriangleWithAWhiteMark) {
    const QImage image =
        tarnwick::dashboard::warningPixmap(56).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    // The points below are given in logical units, while pixelColor counts device pixels.
    const qreal ratio = image.devicePixelRatio();
    // Points on the artwork's 256-unit grid, drawn 48 points wide in the middle of 56.
    const auto pixel = [&](qreal x, qreal y) {
        // The 4 is the margin on each side, (56 - 48) / 2. Grid point 128 lands at 4 + 128 * 48 /
        // 256 = 28, the middle of the 56, and is then multiplied by the pixel ratio.
        return image.pixelColor(int((4 + x * 48 / 256) * ratio), int((4 + y * 48 / 256) * ratio));
    };
    const QColor white(Qt::white);
    // The first point lies in the bar of the mark and the second in its dot, both on the middle
    // line.
    for (const auto& [x, y] : {std::pair{128.0, 120.0}, std::pair{128.0, 180.0}})
        EXPECT_EQ(pixel(x, y), white) << x << "," << y;
    // Low on the left and well away from the mark. The later samples are compared with this
    // colour.
    const QColor body = pixel(60, 200);
    EXPECT_EQ(body, tarnwick::dashboard::color(tarnwick::dashboard::NamedColor::orange));
    // Beside the mark and just under its dot: the mark is the artwork's, no bigger.
    EXPECT_EQ(pixel(104, 120), body);
    // 20 grid units below the sample in the dot, which is less than 4 logical pixels.
    EXPECT_EQ(pixel(128, 200), body);
    EXPECT_EQ(pixel(4, 4).alpha(), 0); // outside the triangle
}
