/*
 * Checks how the settings record is read from and written to a real file in a temporary folder.
 * The fixture binds one store to that folder and collects its log lines, so a test can compare the
 * returned record, the messages and the files on disk. Loading falls back to defaults and leaves
 * the file alone; saving is the step that writes, keeps a copy of an undecodable file and replaces
 * the cached record. Because the store answers from its cache after the first load or save, tests
 * that need a real read build a new store.
 */
#include "menubar/foundation/AppSettingsStore.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

namespace {

struct StoreFixture : ::testing::Test {
    // Declaration order matters: the store's initializer asks tmp for a path and its callback
    // appends to logged, so both must be built before the store and destroyed after it.
    TempDir tmp;
    QStringList logged;
    AppSettingsStore store{tmp.filePath("data"), [this](const QString& m) { logged << m; }};

    void writeSettings(const QByteArray& json) { TempDir::writeFile(store.filePath(), json); }
    // Lists only files beside the settings file whose name carries the corrupt suffix. A data
    // folder that does not exist yet simply gives an empty list.
    QStringList corruptCopies() const {
        return QDir(tmp.filePath("data")).entryList({"app-settings.json.corrupt-*"}, QDir::Files);
    }
};

} // namespace

TEST_F(StoreFixture, NoFileGivesDefaultsWithoutLoggingOrWriting) {
    const AppSettings s = store.load();
    EXPECT_FALSE(s.systemProxyEnabled);
    EXPECT_EQ(s.proxyExceptionsText, "localhost, 127.0.0.1, *.local");
    EXPECT_FALSE(s.enhancedMode.managed);
    EXPECT_EQ(s.enhancedMode.stack, "gvisor");
    EXPECT_EQ(s.enhancedMode.dnsHijack, QStringList{"any:53"});
    EXPECT_TRUE(s.enhancedMode.autoRoute && s.enhancedMode.autoRedirect &&
                s.enhancedMode.autoDetectInterface);
    EXPECT_EQ(s.proxyMode, ProxyMode::rule);
    EXPECT_EQ(s.logLevel, "info");
    EXPECT_EQ(s.kernelLogLevel, "warning");
    EXPECT_EQ(s.statusBarDisplayMode, StatusBarDisplayMode::iconOnly);
    EXPECT_EQ(s.menuItemVisibility, MenuItemVisibility{});
    EXPECT_FALSE(s.autoStopKernelOnDisconnect);
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

TEST_F(StoreFixture, PartialFilesAndNullsTakeDefaults) {
    // A null nested object counts as absent and an unknown key is ignored, so neither spoils the
    // proxyMode next to them.
    writeSettings(R"({"proxyMode": "global", "enhancedMode": null, "extra": {"x": 1}})");
    const AppSettings s = store.load();
    AppSettings expected;
    expected.proxyMode = ProxyMode::global;
    EXPECT_EQ(s, expected);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(StoreFixture, UndecodableFilesGiveDefaults) {
    // One bad value rejects the whole file: the first case holds a valid "global" mode, yet the
    // missing autoDetectInterface inside enhancedMode brings everything back to defaults. Missing
    // keys are tolerated at the top level, not within a nested object. Enum names match
    // case-sensitively, and the string "true" is not accepted as a boolean.
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"nested key missing",
         R"({"proxyMode":"global","enhancedMode":{"managed":true,"enabled":true,"stack":"system",
             "dnsHijack":[],"autoRoute":true,"autoRedirect":true}})"},
        {"display mode differs in case", R"({"statusBarDisplayMode":"IconOnly"})"},
        {"wrong type", R"({"systemProxyEnabled":"true"})"},
        {"unknown proxy mode", R"({"proxyMode":"Rule"})"},
        {"not json", "proxyMode: global"},
        {"not an object", "[1,2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder and store, since a store that has loaded once would
        // answer from its cache and never see the next text.
        TempDir tmp2;
        QStringList lines;
        AppSettingsStore s(tmp2.filePath("data"), [&](const QString& m) { lines << m; });
        TempDir::writeFile(s.filePath(), c.json);
        EXPECT_EQ(s.load(), AppSettings{});
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Load failed: ")) << lines[0].toStdString();
        // Cached from now on: no second read, no second line.
        EXPECT_EQ(s.load(), AppSettings{});
        EXPECT_EQ(lines.size(), 1);
    }
}

TEST_F(StoreFixture, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
    // Valid JSON that still cannot be decoded, because menuItemVisibility carries just one of its
    // keys.
    const QByteArray broken = R"({"proxyMode":"global","menuItemVisibility":{"showStatistics":false}})";
    writeSettings(broken);
    AppSettings s = store.load();
    EXPECT_EQ(s, AppSettings{});
    EXPECT_TRUE(corruptCopies().isEmpty()) << "loading never touches the file";

    s.systemProxyEnabled = true;
    // The first save after a failed load must set the old bytes aside before replacing them;
    // otherwise the user's only copy would be lost.
    store.save(s);
    const QStringList copies = corruptCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(TempDir::readFile(tmp.filePath("data/" + copies[0])), broken);

    // Later saves overwrite normally.
    store.save(s);
    EXPECT_EQ(corruptCopies().size(), 1);
}

TEST_F(StoreFixture, SaveWritesEveryKeySortedAndPrettyAndCaches) {
    AppSettings s;
    s.proxyMode = ProxyMode::direct;
    s.menuItemVisibility.showDashboard = false;
    store.save(s);
    const QByteArray text = TempDir::readFile(store.filePath());
    EXPECT_TRUE(text.contains('\n')) << "pretty-printed";
    const QStringList order = {
        "autoStopKernelOnDisconnect", "enhancedMode",        "kernelLogLevel", "logLevel",
        "menuItemVisibility",         "proxyExceptionsText", "proxyMode",      "statusBarDisplayMode",
        "systemProxyEnabled"};
    qsizetype last = -1;
    for (const QString& key : order) {
        // The newline, four spaces and opening quote match top-level keys only, as nested ones are
        // indented deeper. The quote also stops logLevel from matching inside kernelLogLevel.
        // Searching from the start each time lets a misplaced key show up as an offset below the
        // previous one.
        const qsizetype at = text.indexOf("\n    \"" + key.toUtf8() + "\"");
        ASSERT_GE(at, 0) << key.toStdString();
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
    EXPECT_TRUE(text.contains("\"autoDetectInterface\"")) << "defaults are written too";
    EXPECT_EQ(QFile(store.filePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A fresh store reads back the same record.
    AppSettingsStore other(tmp.filePath("data"), {});
    EXPECT_EQ(other.load(), s);

    // The cache answers without reading: the file is not consulted again.
    TempDir::writeFile(store.filePath(), "garbage");
    // Reading the garbage would give the default rule mode, so getting direct back proves the
    // cache was used.
    EXPECT_EQ(store.load(), s);
}

TEST_F(StoreFixture, FailedSaveKeepsOldCacheAndFile) {
    AppSettings first;
    first.logLevel = "debug";
    store.save(first);
    // A folder where the file should be makes the write fail.
    QFile::remove(store.filePath());
    QDir().mkpath(store.filePath());
    AppSettings second = first;
    second.logLevel = "error";
    store.save(second);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith("Save failed: "));
    // The cache must change only after a successful write: it still says "debug", not the "error"
    // that never reached the disk.
    EXPECT_EQ(store.load(), first);
}

TEST(ProxyModeNames, RawValuesAndKeys) {
    EXPECT_EQ(proxyModeFromRawValue("direct"), ProxyMode::direct);
    EXPECT_EQ(proxyModeFromRawValue("Direct"), std::nullopt);
    EXPECT_EQ(proxyModeDisplayNameKey(ProxyMode::direct), "proxy_mode.direct");
    EXPECT_EQ(statusBarDisplayModeFromRawValue("speedOnly"), StatusBarDisplayMode::speedOnly);
}
