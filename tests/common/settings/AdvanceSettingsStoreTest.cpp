/*
 * Checks how a settings record travels between memory and a JSON file that two stores may share.
 * The fixture points one store at a folder inside a temporary directory and collects the lines it
 * prints, so a test can change the file behind the store's back, load or save, and then compare
 * the record, the cache, the printed lines and the file. Tests about sharing open a second store
 * on the same folder; there the order of loads and saves matters, because it decides which fields
 * a save counts as its own changes.
 */
#include "common/settings/AdvanceSettingsStore.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

namespace {

const QByteArray kFullFile = R"({
    "allowLan": true, "authentication": "user:pass", "closeConnectionsOnSwitch": true,
    "findProcessMode": "off", "ipv6": true, "kernelLogLevel": "debug", "quicBlockMode": "all",
    "skipAuthPrefixes": ["127.0.0.1/8", "::1/128", "127.0.0.1/8"], "storeFakeIP": false,
    "storeSelected": false, "tcpConcurrent": false, "unifiedDelay": false})";

// The same values as `kFullFile`, kept in step by hand: a field changed in one has to change in
// the other, or the tests that compare the two fail.
AdvanceSettings fullFileRecord() {
    AdvanceSettings s;
    s.allowLan = true;
    s.authentication = "user:pass";
    s.closeConnectionsOnSwitch = true;
    s.findProcessMode = "off";
    s.ipv6 = true;
    s.kernelLogLevel = "debug";
    s.quicBlockMode = "all";
    s.skipAuthPrefixes = {"127.0.0.1/8", "::1/128", "127.0.0.1/8"};
    s.storeFakeIP = false;
    s.storeSelected = false;
    s.tcpConcurrent = false;
    s.unifiedDelay = false;
    return s;
}

// `kFullFile` with one key removed or replaced.
QByteArray fullFileWith(const QString& key, const QJsonValue& value) {
    QJsonObject object = QJsonDocument::fromJson(kFullFile).object();
    // An undefined value asks for removal because a JSON null is itself a value that one of the
    // cases has to write.
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson();
}

// The members are built in this order and `store` needs both others: its folder comes from `tmp`,
// and its printer appends to `printed` through `this`. The folder "data/tarnwick" is not made
// here, so a test starts with no settings file.
struct AdvanceStoreFixture : ::testing::Test {
    TempDir tmp;
    QStringList printed;
    AdvanceSettingsStore store{tmp.filePath("data/tarnwick"), [this](const QString& l) { printed << l; }};

    void writeFile(const QByteArray& json) { TempDir::writeFile(store.filePath(), json); }
    // Lists the copies a store set aside, matched by prefix because the ending of the name varies.
    QStringList keptAside() const {
        return QDir(tmp.filePath("data/tarnwick"))
            .entryList({"advance-settings.json.corrupt-*"}, QDir::Files);
    }
};

} // namespace

TEST_F(AdvanceStoreFixture, NoFileGivesTheDefaultsWithoutPrintingOrWriting) {
    const AdvanceSettings s = store.load();
    EXPECT_TRUE(s.unifiedDelay && s.tcpConcurrent && s.storeSelected && s.storeFakeIP);
    EXPECT_FALSE(s.ipv6 || s.allowLan || s.closeConnectionsOnSwitch);
    EXPECT_EQ(s.quicBlockMode, "overseas");
    EXPECT_EQ(s.findProcessMode, "always");
    EXPECT_EQ(s.kernelLogLevel, "warning");
    EXPECT_TRUE(s.authentication.isEmpty());
    EXPECT_TRUE(s.skipAuthPrefixes.isEmpty());
    EXPECT_TRUE(printed.isEmpty());
    // Loading must not create the file, and the cache stays empty, so defaults handed out for a
    // missing file are not mistaken for a record that was read.
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_FALSE(store.cache().has_value());
}

TEST_F(AdvanceStoreFixture, SavedDefaultsHoldAllTwelveKeysInSortedOrder) {
    store.save(AdvanceSettings{});
    const QByteArray text = TempDir::readFile(store.filePath());
    const QStringList keys = QJsonDocument::fromJson(text).object().keys();
    EXPECT_EQ(keys, (QStringList{"allowLan", "authentication", "closeConnectionsOnSwitch", "findProcessMode",
                                 "ipv6", "kernelLogLevel", "quicBlockMode", "skipAuthPrefixes", "storeFakeIP",
                                 "storeSelected", "tcpConcurrent", "unifiedDelay"}));
    // Written in that order too, not only readable in it.
    qsizetype last = -1;
    // `QJsonObject` gives its keys sorted whatever the text looks like, so the order on disk is
    // checked by byte offset. Starting at -1 lets the first key pass at offset 0 or later, and a
    // key that is not found also gives -1 and fails.
    for (const QString& key : keys) {
        const qsizetype at = text.indexOf('"' + key.toUtf8() + '"');
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
    // The record can hold a user name and password, so neither the group nor others may read the
    // file.
    EXPECT_EQ(QFile(store.filePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(AdvanceStoreFixture, LoadsEveryFieldAndIgnoresFurtherKeys) {
    writeFile(fullFileWith("futureOption", QJsonValue(42)));
    EXPECT_EQ(store.load(), fullFileRecord());
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(AdvanceStoreFixture, UndecodableFilesGiveTheDefaultsAndPrintEachTime) {
    // The first five cases spoil a single key of an otherwise complete file, so one missing or
    // wrongly typed value is enough to reject the whole record; the last two are not a JSON object
    // at all.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"eleven keys", fullFileWith("closeConnectionsOnSwitch", QJsonValue(QJsonValue::Undefined))},
        {"null value", fullFileWith("kernelLogLevel", QJsonValue(QJsonValue::Null))},
        {"bool as text", fullFileWith("ipv6", QJsonValue("true"))},
        {"number for a text", fullFileWith("quicBlockMode", QJsonValue(1))},
        {"list of numbers", fullFileWith("skipAuthPrefixes", QJsonArray({1, 2}))},
        {"not json", "allowLan: true"},
        {"not an object", "[true]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder, a store and a list of lines per case keep one case's file and messages out of
        // the next one's counts.
        TempDir dir;
        QStringList lines;
        AdvanceSettingsStore s(dir.filePath("tarnwick"), [&](const QString& l) { lines << l; });
        TempDir::writeFile(s.filePath(), c.contents);
        EXPECT_EQ(s.load(), AdvanceSettings{});
        // Stops here when nothing was printed, since the next line indexes the list.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("[AdvanceSettingsStore] Load failed: ")) << lines[0].toStdString();
        // Nothing cached: the next load reads and prints again, and the file is left alone.
        EXPECT_EQ(s.load(), AdvanceSettings{});
        EXPECT_EQ(lines.size(), 2);
        EXPECT_EQ(TempDir::readFile(s.filePath()), c.contents);
    }
}

TEST_F(AdvanceStoreFixture, OversizeFileCountsAsUnreadable) {
    // Blanks before the object are valid JSON, so the text would still decode; it is the size of
    // over 2 MiB that rules it out. Unlike a file that fails to decode, this prints nothing.
    writeFile(QByteArray(2 * 1024 * 1024, ' ') + kFullFile);
    EXPECT_EQ(store.load(), AdvanceSettings{});
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(AdvanceStoreFixture, SaveCreatesTheFolderAndEveryLoadReadsWhatTheFileHoldsNow) {
    AdvanceSettings mine;
    mine.kernelLogLevel = "info";
    mine.skipAuthPrefixes = {"10.0.0.0/8"};
    store.save(mine);
    ASSERT_TRUE(QFile::exists(store.filePath()));
    EXPECT_EQ(store.load(), mine);

    // Changed on disk by the other app: the next load has it, without emptying the cache first.
    writeFile(kFullFile);
    EXPECT_EQ(store.load(), fullFileRecord());
    EXPECT_EQ(store.cache(), fullFileRecord());

    // Saved twice by the other app's store, at once and to the same length: each one seen.
    AdvanceSettingsStore other(store.filePath().section('/', 0, -2), nullptr);
    AdvanceSettings theirs = fullFileRecord();
    other.save(theirs);
    EXPECT_EQ(store.load(), theirs);
    const qint64 size = QFileInfo(store.filePath()).size();
    // "all" becomes "off", three letters for three, so the file keeps its length. A store that
    // looked only at the size to notice changes would return the old record here.
    theirs.quicBlockMode = "off";
    other.save(theirs);
    ASSERT_EQ(QFileInfo(store.filePath()).size(), size);
    EXPECT_EQ(store.load(), theirs);

    // Gone for a moment: no save, the record last read stays.
    QFile::remove(store.filePath());
    EXPECT_EQ(store.load(), theirs);
    // Broken: the defaults, as when nothing usable was saved.
    writeFile("{");
    EXPECT_EQ(store.load(), AdvanceSettings{});
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith("[AdvanceSettingsStore] Load failed: "));
    // A broken file empties the cache, whereas a missing file, as just above, leaves the last
    // record in use.
    EXPECT_FALSE(store.cache().has_value());
}

TEST_F(AdvanceStoreFixture, FailedSaveKeepsTheEarlierCacheAndSaysSo) {
    AdvanceSettings first;
    first.allowLan = true;
    EXPECT_TRUE(store.save(first));

    // A plain file where the folder should be: the folder cannot be made (even as root).
    QDir(tmp.filePath("data/tarnwick")).removeRecursively();
    TempDir::writeFile(tmp.filePath("data/tarnwick"), "not a folder");
    AdvanceSettings second = first;
    second.ipv6 = true;
    EXPECT_FALSE(store.save(second));

    // One line in total also shows that the first, successful save printed nothing.
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith("[AdvanceSettingsStore] Save failed: ")) << printed[0].toStdString();
    // No settings file can be read at this path now, so the answer comes from the cache. It has to
    // be `first`: caching `second` before the write succeeded would report settings that were
    // never stored.
    EXPECT_EQ(store.load(), first);
    EXPECT_EQ(TempDir::readFile(tmp.filePath("data/tarnwick")), "not a folder");
}

TEST_F(AdvanceStoreFixture, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
    const QByteArray eleven = fullFileWith("closeConnectionsOnSwitch", QJsonValue(QJsonValue::Undefined));
    writeFile(eleven);
    AdvanceSettings s = store.load();
    // "warning" is already the default and the load fell back to the defaults, so `s` differs from
    // them in nothing. The save still has to write a complete file in place of the one with eleven
    // keys.
    s.kernelLogLevel = "warning";
    store.save(s);

    const QStringList aside = keptAside();
    ASSERT_EQ(aside.size(), 1);
    // The copy holds the original bytes, so the eleven values that could not be loaded are not
    // lost to the save.
    EXPECT_EQ(TempDir::readFile(tmp.filePath("data/tarnwick/" + aside[0])), eleven);
    store.setCache(std::nullopt);
    EXPECT_EQ(store.load(), s);
}

// The two apps each have their own store over the one file.
TEST_F(AdvanceStoreFixture, TwoAppsChangingDifferentKeysBothKeepTheirChange) {
    // `section('/', 0, -2)` drops the last part of a path: "/a/b/c.json" gives "/a/b", the folder
    // a store is built from. Both stores print into the same list, so the check at the end covers
    // them both.
    AdvanceSettingsStore dashboard(store.filePath().section('/', 0, -2),
                                   [this](const QString& l) { printed << l; });
    writeFile(kFullFile);

    // Both load before either saves, so they start from the same record and each save can tell its
    // own change from the other's.
    AdvanceSettings tray = store.load();
    AdvanceSettings board = dashboard.load();

    board.closeConnectionsOnSwitch = false;
    dashboard.save(board);
    tray.kernelLogLevel = "silent";
    store.save(tray); // would write closeConnectionsOnSwitch back to true without the merge

    AdvanceSettings expected = fullFileRecord();
    expected.closeConnectionsOnSwitch = false;
    expected.kernelLogLevel = "silent";
    EXPECT_EQ(store.load(), expected);
    // With the cache emptied, the result can only come from the file.
    dashboard.setCache(std::nullopt);
    EXPECT_EQ(dashboard.load(), expected);

    // A field changed by both: the later save wins.
    AdvanceSettings again = dashboard.load();
    again.kernelLogLevel = "info";
    dashboard.save(again);
    expected.kernelLogLevel = "info";
    store.setCache(std::nullopt);
    EXPECT_EQ(store.load(), expected);
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(AdvanceStoreFixture, SaveWithoutAnEarlierLoadKeepsTheOtherAppsChanges) {
    AdvanceSettingsStore dashboard(store.filePath().section('/', 0, -2), nullptr);
    AdvanceSettings board;
    board.allowLan = true;
    dashboard.save(board);

    // The file already has `allowLan` true while this record has it false. False is the default
    // and so does not count as a change, which is why the save leaves true in place.
    AdvanceSettings tray; // built without loading: only its non-default fields are its changes
    tray.ipv6 = true;
    store.save(tray);

    AdvanceSettings expected;
    expected.allowLan = true;
    expected.ipv6 = true;
    EXPECT_EQ(store.load(), expected);
}
