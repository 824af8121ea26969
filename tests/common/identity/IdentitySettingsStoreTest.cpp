/*
 * Checks how the identity record is signed, loaded, merged and saved, first through free functions
 * and then through whole stores that work on a file in a temporary folder. Stores made by one
 * fixture share only that file and the `printed` log, so a newly made store stands for another
 * process and shows what really reached the disk. Many tests save or write a file, alter its JSON,
 * load it through a new store, and then compare both the returned record and the file. The second
 * fixture builds on the first, swapping in its own key table and an explicit read policy, so that
 * reading with repair and reading without it can be set side by side.
 */
#include "common/identity/IdentitySettingsStore.h"
#include "common/identity/IdentityEnvelope.h"
#include "common/identity/IdentityKey.h"
#include "common/identity/MachineId.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

namespace {

// The fixture writes this with a trailing newline, while the tests compute codes and signatures
// from the bare value, so they hold only if the reader trims the file's content.
const QByteArray kMachineId = "0123456789abcdef0123456789abcdef";

// gtest builds a new fixture object for each test, so the folder and the log start afresh each
// time and no test sees another's file.
struct IdentityStoreFixture : ::testing::Test {
    TempDir tmp;
    QStringList printed;

    IdentityStoreFixture() { TempDir::writeFile(tmp.filePath("machine-id"), kMachineId + "\n"); }

    // Filled by position: data folder, machine id files, key table, key table validity. The read
    // policy is left at its default, under which the tests below see a wrong signature replaced on
    // disk. Naming a file that does not exist gives a store without a machine id.
    IdentitySettingsStore::Options options(const QString& machineIdFile = "machine-id") const {
        return {tmp.filePath("data"), {tmp.filePath(machineIdFile)}, identity::defaultKeyTable(), true};
    }
    // The callback captures `this`, so a store must not outlive the fixture that made it.
    IdentitySettingsStore makeStore(const QString& machineIdFile = "machine-id") {
        return IdentitySettingsStore(options(machineIdFile), [this](const QString& l) { printed << l; });
    }
    QString filePath() const { return tmp.filePath("data/identity-settings.json"); }
    void writeFile(const QByteArray& bytes) const { TempDir::writeFile(filePath(), bytes); }
    // Text that is not a JSON object gives an empty object here, so a bad file shows up as failed
    // value checks and not as a crash.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(TempDir::readFile(filePath())).object(); }
};

// The fractions .25 and .5 are exact in binary, so records can be compared with plain equality
// after a trip through JSON text. The name has a slash and non-ASCII characters to exercise
// escaping and encoding, and the counts are non-zero so that a default record cannot pass for this
// one.
IdentitySettings sampleRecord() {
    IdentitySettings s;
    s.firstLaunchTimestamp = 1700000000.25;
    s.launchCount = 12;
    s.totalRunTimeSeconds = 3600.5;
    s.displayName = QString::fromUtf8("Ada / 艾达");
    s.identityCode = "#TW-123456";
    s.unlockedBadges = {"early_bird", "night_owl"};
    // Inserted out of order on purpose: QMap sorts by key, so early_bird comes first when the
    // record is written.
    s.badgeUnlockTimes = {{"night_owl", 1700000500.0}, {"early_bird", 1700000100.0}};
    return s;
}

} // namespace

TEST(IdentityCode, IsSixDigitsAfterThePrefixAndStableForAMachine) {
    // The first digit may not be 0, so the number lies between 100000 and 999999 and needs no zero
    // padding.
    const QRegularExpression shape("^#TW-[1-9][0-9]{5}$");
    for (const QString id : {"", "a", "0123456789abcdef0123456789abcdef", "tarnwick-fallback-id", "机器"}) {
        SCOPED_TRACE(id.toStdString());
        const QString code = identity::identityCodeFor(id);
        EXPECT_TRUE(shape.match(code).hasMatch()) << code.toStdString();
        // A second call must agree, which rules out a random part or state kept between calls.
        EXPECT_EQ(identity::identityCodeFor(id), code);
    }
    // There are only 900000 possible codes, so different machines can share one. This holds for
    // these two identifiers, not for any pair.
    EXPECT_NE(identity::identityCodeFor("machine-a"), identity::identityCodeFor("machine-b"));
}

TEST(MachineIdentifier, ReadsTheFirstNonEmptyFileElseTheFallback) {
    TempDir tmp;
    // Blanks and a newline count as empty once trimmed, so the search must go past this file as
    // well as the missing one and reach the third.
    TempDir::writeFile(tmp.filePath("empty"), "  \n");
    TempDir::writeFile(tmp.filePath("dbus"), "dbus-id\n");
    EXPECT_EQ(identity::machineIdentifier(
                  {tmp.filePath("missing"), tmp.filePath("empty"), tmp.filePath("dbus")}, "fallback"),
              "dbus-id");
    EXPECT_EQ(identity::machineIdentifier({tmp.filePath("missing")}, identity::kStoreFallbackMachineId),
              "tarnwick-fallback-id");
    // The fallback feeds the signing key and the identity code. Changing its text would make
    // records signed with it stop verifying on machines without an id, so its text and its length
    // are both pinned.
    EXPECT_EQ(QString(identity::kStoreFallbackMachineId).size(), 20);
    EXPECT_EQ(QString(identity::kLaunchFallbackMachineId).size(), 17);
    EXPECT_EQ(identity::defaultMachineIdPaths(),
              (QStringList{"/etc/machine-id", "/var/lib/dbus/machine-id"}));
}

TEST(IdentityKeyTable, ComesFromTheSettingWithTheBuiltInDefault) {
    TempDir tmp;
    // The environment belongs to the whole process. The value is set aside and cleared so that the
    // developer's shell cannot decide the result, then put back at the end; the checks are EXPECT,
    // so a failed one still gets there.
    const QByteArray oldEnv = qgetenv(identity::kKeyTableEnvironment);
    qunsetenv(identity::kKeyTableEnvironment);
    QSettings settings(tmp.filePath("tarnwick.conf"), QSettings::IniFormat);

    EXPECT_EQ(identity::keyTableFrom(settings), identity::defaultKeyTable());
    EXPECT_EQ(identity::defaultKeyTable().size(), 8);

    // Ten bytes, against eight in the built-in table: the table has no fixed length.
    settings.setValue(identity::kKeyTableSettingsKey, "00112233445566778899");
    EXPECT_EQ(identity::keyTableFrom(settings), QByteArray::fromHex("00112233445566778899"));

    // The setting is still in place, so this shows that the environment variable wins over it.
    qputenv(identity::kKeyTableEnvironment, "ffee");
    EXPECT_EQ(identity::keyTableFrom(settings), QByteArray::fromHex("ffee"));

    // Non-hex letters, an odd number of digits, and a half-valid string. QByteArray::fromHex skips
    // characters it does not know, so the text has to be checked apart from the conversion. The
    // setting still holds a good table, so a bad variable must raise an error and not fall through
    // to it.
    for (const char* bad : {"xyz", "abc", "zz00"}) {
        SCOPED_TRACE(bad);
        qputenv(identity::kKeyTableEnvironment, bad);
        EXPECT_THROW(identity::keyTableFrom(settings), identity::IdentityKeyError);
    }
    // With the variable still set, the bad setting below would not be what is tested.
    qunsetenv(identity::kKeyTableEnvironment);
    settings.setValue(identity::kKeyTableSettingsKey, "not hex");
    EXPECT_THROW(identity::keyTableFrom(settings), identity::IdentityKeyError);

    // qgetenv gives an empty array for an unset variable, and then nothing needs to be put back.
    if (!oldEnv.isEmpty())
        qputenv(identity::kKeyTableEnvironment, oldEnv);
}

TEST(IdentityEnvelope, SignsTheCanonicalRecordWithTheMachineKey) {
    const IdentitySettings record = sampleRecord();
    // The signature depends on these exact bytes, so their form is pinned: members sorted by name,
    // no spaces between them, and whole doubles without a fraction, as 1700000100.0 becomes
    // 1700000100. A change in this form would invalidate files already signed.
    const QByteArray canonical = identity::canonicalIdentityBytes(record);
    EXPECT_TRUE(
        canonical.startsWith(R"({"badgeUnlockTimes":{"early_bird":1700000100,"night_owl":1700000500},)"))
        << canonical.toStdString();
    // In a raw literal the backslash is a real character, so the slash must be written escaped.
    // The match stops before the non-ASCII part of the name.
    EXPECT_TRUE(canonical.contains(R"("displayName":"Ada \/ )")) << canonical.toStdString();

    const QByteArray key = identity::signingKey("machine", identity::defaultKeyTable());
    // The key is as long as the identifier and the table together: 7 bytes of "machine" and 8 of
    // the table make 15.
    EXPECT_EQ(key.size(), 7 + 8);
    const QString signature = identity::identitySignature(record, key);
    // This is the shape of 32 bytes in Base64: ten full groups of three bytes give 40 characters,
    // and the last two bytes give three more and one padding sign.
    EXPECT_EQ(signature.size(), 44);
    EXPECT_TRUE(signature.endsWith('='));
    EXPECT_NE(identity::identitySignature(record, identity::signingKey("other", identity::defaultKeyTable())),
              signature);

    // Written with sorted members; decoded back to the same record and signature.
    const QByteArray file = identity::encodeEnvelope(record, signature);
    EXPECT_LT(file.indexOf("\"d\""), file.indexOf("\"s\""));
    EXPECT_LT(file.indexOf("\"s\""), file.indexOf("\"v\""));
    const auto decoded = identity::decodeEnvelope(file);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->d, record);
    EXPECT_EQ(decoded->s, signature);
}

TEST(IdentityEnvelope, MalformedEnvelopesDoNotDecode) {
    // Except for the last, each case spoils one member and leaves the rest well formed, so the
    // named member alone must account for the refusal.
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"v missing", R"({"d": {}, "s": "x"})"},
        {"v text", R"({"v": "1", "d": {}, "s": "x"})"},
        {"v fraction", R"({"v": 1.5, "d": {}, "s": "x"})"},
        {"d missing", R"({"v": 1, "s": "x"})"},
        {"d array", R"({"v": 1, "d": [], "s": "x"})"},
        {"wrong type inside d", R"({"v": 1, "d": {"launchCount": "3"}, "s": "x"})"},
        {"s number", R"({"v": 1, "d": {}, "s": 5})"},
        {"not json", "v=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(identity::decodeEnvelope(c.json).has_value());
    }
    // Any v is accepted; extra keys in d are dropped; missing keys take defaults.
    const auto ok = identity::decodeEnvelope(R"({"v": 7, "d": {"launchCount": 2, "extra": true}, "s": ""})");
    // The empty signature passes as well: decoding checks only the shape, and comparing signatures
    // is left to the store.
    ASSERT_TRUE(ok.has_value());
    IdentitySettings expected;
    expected.launchCount = 2;
    EXPECT_EQ(ok->d, expected);
}

TEST_F(IdentityStoreFixture, MissingFileGivesACachedDefaultRecord) {
    auto store = makeStore();
    EXPECT_EQ(store.load(), IdentitySettings{});
    // Under the default policy a missing file is a settled answer and is cached, though a load
    // does not create the file. The verify-only policy differs, as NonRecordsGiveDefaults shows.
    EXPECT_TRUE(store.cachedSettings().has_value());
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(IdentityStoreFixture, SavedRecordVerifiesAndLoadsInAnotherProcess) {
    auto store = makeStore();
    const IdentitySettings record = sampleRecord();
    EXPECT_TRUE(store.saveAndVerify(record));

    const QJsonObject file = fileObject();
    EXPECT_EQ(file.value("v").toInt(), 1);
    EXPECT_EQ(file.value("s").toString().size(), 44);
    // QJsonObject returns its keys sorted, hence the alphabetical list.
    EXPECT_EQ(file.value("d").toObject().keys(),
              (QStringList{"badgeUnlockTimes", "displayName", "firstLaunchTimestamp", "identityCode",
                           "launchCount", "totalRunTimeSeconds", "unlockedBadges"}));

    // This store has an empty cache, so it has to read the file and check the signature itself.
    auto other = makeStore();
    EXPECT_EQ(other.load(), record);
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(IdentityStoreFixture, AnyChangedSignatureCharacterGivesAFreshIdentity) {
    auto writer = makeStore();
    writer.save(sampleRecord());
    const QJsonObject original = fileObject();
    const QString signature = original.value("s").toString();

    // The start, the middle and the last character before the padding at index 43. That last one
    // carries only four bits of data, so an A changed to B there would decode to the same bytes in
    // a lenient Base64 decoder; comparing the text sees the difference.
    for (const int at : {0, 21, 42}) {
        SCOPED_TRACE(at);
        QString changed = signature;
        // Choosing between two letters guarantees a real change even where the signature already
        // has an A.
        changed[at] = changed[at] == QChar('A') ? QChar('B') : QChar('A');
        QJsonObject edited = original;
        edited.insert("s", changed);
        writeFile(QJsonDocument(edited).toJson());

        auto store = makeStore();
        const IdentitySettings loaded = store.load();
        // This equality needs makeFreshSettings to give the same record on each call, so a clock
        // reading in it would break the test. A fresh record is not a default one: it carries this
        // machine's identity code.
        EXPECT_EQ(loaded, store.makeFreshSettings());
        EXPECT_EQ(loaded.launchCount, 0);
        EXPECT_TRUE(loaded.unlockedBadges.isEmpty());
        EXPECT_EQ(loaded.identityCode, identity::identityCodeFor(kMachineId));
        EXPECT_FALSE(store.memoryOnly());
        // Rewritten with a valid signature.
        auto reader = makeStore();
        // An equal record from a second store proves that the replacement reached the disk and
        // verifies there, and was not merely kept in the first store's cache.
        EXPECT_EQ(reader.load(), loaded);
    }
}

TEST_F(IdentityStoreFixture, ARecordFromAnotherMachineIsReplaced) {
    TempDir::writeFile(tmp.filePath("other-machine-id"), "fedcba9876543210fedcba9876543210");
    // Both stores use the same key table, so the machine id in the signing key is the only thing
    // that can make this signature fail. The replacement takes the code of the current machine,
    // not the #TW-123456 of the sample.
    auto elsewhere = makeStore("other-machine-id");
    elsewhere.save(sampleRecord());

    auto store = makeStore();
    const IdentitySettings loaded = store.load();
    EXPECT_EQ(loaded.launchCount, 0);
    EXPECT_EQ(loaded.identityCode, identity::identityCodeFor(kMachineId));
}

TEST_F(IdentityStoreFixture, AChangedRecordUnderAnOldSignatureIsReplaced) {
    auto writer = makeStore();
    writer.save(sampleRecord());
    QJsonObject edited = fileObject();
    // value() returns a copy, so the edited object has to be inserted again. The signature stays
    // as it was and now belongs to a launch count of 12, not 9999.
    QJsonObject d = edited.value("d").toObject();
    d.insert("launchCount", 9999);
    edited.insert("d", d);
    writeFile(QJsonDocument(edited).toJson());

    auto store = makeStore();
    EXPECT_EQ(store.load().launchCount, 0);
}

TEST_F(IdentityStoreFixture, TheSignatureCoversTheDecodedRecordNotTheFileText) {
    auto store = makeStore();
    IdentitySettings partial;
    partial.launchCount = 4;
    // Extra keys, missing keys and any layout: only the decoded record is signed.
    const QString signature = store.signatureOf(partial);
    writeFile(QStringLiteral(R"({"s":"%1","d":{"launchCount":4,"futureKey":[1,2]},"v":1})")
                  .arg(signature)
                  .toUtf8());
    EXPECT_EQ(store.load(), partial);
    // The signature matched, so there was nothing to repair and the load left the short layout
    // alone.
    EXPECT_FALSE(fileObject().value("d").toObject().contains("displayName")); // not rewritten by a load

    store.save(partial);
    const QJsonObject d = fileObject().value("d").toObject();
    EXPECT_FALSE(d.contains("futureKey"));
    // All seven members are written out, even those that still have their default value.
    EXPECT_EQ(d.keys().size(), 7);
}

TEST_F(IdentityStoreFixture, ABareRecordKeepsItsCountsAndIsSigned) {
    const IdentitySettings record = sampleRecord();
    // The record stands at the top level with no envelope and no signature. The default policy
    // does not treat this like a wrong signature: the counts are kept, and the load itself
    // rewrites the file as a signed envelope.
    writeFile(QJsonDocument(encodeIdentitySettings(record)).toJson());

    auto store = makeStore();
    EXPECT_EQ(store.load(), record);
    const QJsonObject file = fileObject();
    EXPECT_EQ(file.value("v").toInt(), 1);
    EXPECT_EQ(file.value("s").toString(), store.signatureOf(record));
}

TEST_F(IdentityStoreFixture, AMalformedEnvelopeBecomesASignedDefaultRecord) {
    writeFile(R"({"v": 1, "d": {"launchCount": "many"}, "s": "x"})");
    auto store = makeStore();
    // Read as a bare record, the envelope's keys are unknown and dropped: a default record.
    EXPECT_EQ(store.load(), IdentitySettings{});
    // The second store confirms that the default record was written back with a signature that
    // verifies.
    auto reader = makeStore();
    EXPECT_EQ(reader.load(), IdentitySettings{});
    EXPECT_EQ(fileObject().value("s").toString(), store.signatureOf(IdentitySettings{}));
}

TEST_F(IdentityStoreFixture, ContentThatIsNoRecordGivesDefaultsUncachedAndLeavesTheFile) {
    writeFile("not json at all");
    auto store = makeStore();
    EXPECT_EQ(store.load(), IdentitySettings{});
    // Nothing is cached, so the next load looks at the file again, and content the store could not
    // read is not overwritten by a load.
    EXPECT_FALSE(store.cachedSettings().has_value());
    EXPECT_EQ(TempDir::readFile(filePath()), "not json at all");
    // The next successful save replaces it.
    store.save(sampleRecord());
    EXPECT_EQ(makeStore().load(), sampleRecord());
}

TEST_F(IdentityStoreFixture, WithoutAMachineIdTheFallbackIdentifierSigns) {
    auto store = makeStore("no-such-file");
    store.save(sampleRecord());
    // The expected signature is built from the free functions, so it shows which identifier the
    // store fell back to and not merely that the store agrees with itself.
    EXPECT_EQ(
        fileObject().value("s").toString(),
        identity::identitySignature(sampleRecord(), identity::signingKey(identity::kStoreFallbackMachineId,
                                                                         identity::defaultKeyTable())));
    EXPECT_EQ(store.generateIdentityCode(), identity::identityCodeFor(identity::kStoreFallbackMachineId));
}

TEST_F(IdentityStoreFixture, FailedSavesKeepTheCacheUntilMemoryOnly) {
    auto store = makeStore();
    store.save(sampleRecord());
    // This needs to hold before the folder goes, because the later load can only be answered from
    // the cache.
    ASSERT_EQ(store.load(), sampleRecord());

    // A plain file where the data folder should be: nothing can be written (even as root).
    QDir(tmp.filePath("data")).removeRecursively();
    TempDir::writeFile(tmp.filePath("data"), "blocker");
    IdentitySettings changed = sampleRecord();
    changed.launchCount = 13;
    // A failed save does not throw. It reports one line through the callback and leaves the cache
    // at the last record that was stored, so the next load still shows 12 launches and not 13.
    store.save(changed);
    EXPECT_EQ(store.load(), sampleRecord());
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith("[IdentitySettingsStore] Save failed: ")) << printed[0].toStdString();
}

TEST_F(IdentityStoreFixture, AnUnwritableMismatchGoesMemoryOnly) {
    auto writer = makeStore();
    writer.save(sampleRecord());
    QJsonObject edited = fileObject();
    edited.insert("s", "tampered");
    const QByteArray tampered = QJsonDocument(edited).toJson();
    writeFile(tampered);
    // The lock file cannot be opened: a folder stands in its place.
    QFile::remove(filePath() + ".lock");
    ASSERT_TRUE(QDir().mkpath(filePath() + ".lock/x"));

    auto store = makeStore();
    // The load finds a wrong signature, tries to replace the file and cannot take the lock, so it
    // keeps the fresh record in memory.
    const IdentitySettings fresh = store.load();
    EXPECT_EQ(fresh, store.makeFreshSettings());
    EXPECT_TRUE(store.memoryOnly());
    IdentitySettings next = fresh;
    next.launchCount = 1;
    // Once in this mode a save updates the cache alone, unlike the failed save in the test above,
    // which leaves the cache unchanged.
    store.save(next);
    EXPECT_EQ(store.load(), next);
    EXPECT_EQ(TempDir::readFile(filePath()), tampered);
}

TEST_F(IdentityStoreFixture, AnUnusableKeySettingNeverTouchesTheFile) {
    auto writer = makeStore();
    writer.save(sampleRecord());
    const QByteArray before = TempDir::readFile(filePath());

    auto opts = options();
    // The table itself is still the one that signed the file, so the flag alone must hold the
    // store back, both from reading the good record and from writing. The store also has to work
    // without a print callback.
    opts.keyTableValid = false;
    IdentitySettingsStore store(opts, nullptr);
    EXPECT_EQ(store.load(), IdentitySettings{});
    store.save(sampleRecord());
    EXPECT_EQ(TempDir::readFile(filePath()), before);
}

// The tray app counts a launch while the dashboard unlocks a badge in between.
TEST_F(IdentityStoreFixture, TheTwoAppsKeepEachOthersChanges) {
    auto tray = makeStore();
    auto dashboard = makeStore();
    IdentitySettings start = sampleRecord();
    tray.save(start);

    // Both apps load before either saves, so each holds the same starting record. That record is
    // the base from which a later save can tell which side changed a field.
    IdentitySettings trayRecord = tray.load();
    IdentitySettings boardRecord = dashboard.load();
    boardRecord.unlockedBadges.append("explorer");
    boardRecord.badgeUnlockTimes.insert("explorer", 1700009999.0);
    boardRecord.displayName = "Renamed";
    dashboard.save(boardRecord);

    trayRecord.launchCount += 1;
    trayRecord.totalRunTimeSeconds += 60;
    tray.save(trayRecord); // without the merge this erases the badge and the new name

    IdentitySettings expected = start;
    expected.launchCount = 13;
    expected.totalRunTimeSeconds = 3660.5;
    // The tray's copy still has the old name, equal to its base, so the tray made no change and
    // the dashboard's new name stands.
    expected.displayName = "Renamed";
    expected.unlockedBadges = {"early_bird", "night_owl", "explorer"};
    expected.badgeUnlockTimes.insert("explorer", 1700009999.0);
    // The cache has to hold the merged record, not the one handed to save.
    EXPECT_EQ(tray.load(), expected);
    EXPECT_EQ(makeStore().load(), expected);
}

// The arguments are the file's current record, the common starting point, and this app's copy.
// Counts are not added up: launches 5 and 3 give 5, and run times 10 and 20 give 20. Badges keep
// the file's order, so a comes before b although this side lists b first. Where both sides have a
// time for a badge, the file's stays: 70 for b, not 60.
TEST(IdentityMerge, KeepsUnionsMaximaAndTheEarliestFirstLaunch) {
    IdentitySettings base;
    base.firstLaunchTimestamp = 0;
    base.displayName = "Old";
    IdentitySettings fresh = base;
    fresh.firstLaunchTimestamp = 200;
    fresh.launchCount = 5;
    fresh.totalRunTimeSeconds = 10;
    fresh.unlockedBadges = {"a"};
    fresh.badgeUnlockTimes = {{"a", 50}, {"b", 70}};
    IdentitySettings mine = base;
    mine.firstLaunchTimestamp = 100;
    mine.launchCount = 3;
    mine.totalRunTimeSeconds = 20;
    mine.identityCode = "#TW-111111";
    mine.unlockedBadges = {"b", "a"};
    mine.badgeUnlockTimes = {{"b", 60}, {"c", 80}};

    const IdentitySettings merged = mergeIdentitySettings(fresh, base, mine);
    EXPECT_EQ(merged.firstLaunchTimestamp, 100);
    EXPECT_EQ(merged.launchCount, 5);
    EXPECT_EQ(merged.totalRunTimeSeconds, 20);
    EXPECT_EQ(merged.displayName, "Old");
    EXPECT_EQ(merged.identityCode, "#TW-111111");
    EXPECT_EQ(merged.unlockedBadges, (QStringList{"a", "b"}));
    EXPECT_EQ(merged.badgeUnlockTimes, (QMap<QString, double>{{"a", 50}, {"b", 70}, {"c", 80}}));

    // Zero means that no first launch is known. A plain minimum would return 0 here, so zero must
    // be left out of the comparison and 200 remains.
    IdentitySettings unset = mine;
    unset.firstLaunchTimestamp = 0;
    EXPECT_EQ(mergeIdentitySettings(fresh, base, unset).firstLaunchTimestamp, 200);
}

// The dashboard's reading: verify, never repair.
namespace {

// Passed explicitly to both kinds of store below, so these tests do not depend on the built-in
// table.
const QByteArray kTestKeyTable = QByteArray::fromHex("a1b2c3d4e5f60718");

struct VerifyOnlyFixture : IdentityStoreFixture {
    // This hides the base fixture's options. The inherited makeStore still calls the base one and
    // gets the built-in key table, so a store from it would not accept files signed here; use
    // dashboardStore and trayStore.
    IdentitySettingsStore::Options options(IdentitySettingsStore::ReadPolicy policy) const {
        return {tmp.filePath("data"), {tmp.filePath("machine-id")}, kTestKeyTable, true, policy};
    }
    IdentitySettingsStore dashboardStore() {
        return IdentitySettingsStore(options(IdentitySettingsStore::ReadPolicy::verifyOnly),
                                     [this](const QString& l) { printed << l; });
    }
    IdentitySettingsStore trayStore() {
        return IdentitySettingsStore(options(IdentitySettingsStore::ReadPolicy::repair),
                                     [this](const QString& l) { printed << l; });
    }
    // Built from the free functions, so a store's result is checked against a value that no store
    // produced.
    QString signatureOf(const IdentitySettings& record) const {
        return identity::identitySignature(record, identity::signingKey(kMachineId, kTestKeyTable));
    }
    // The version goes into the envelope but not into the signature, so a file with any version
    // number still verifies.
    void writeSigned(const IdentitySettings& record, int version = 1) const {
        QJsonObject envelope{
            {"v", version}, {"d", encodeIdentitySettings(record)}, {"s", signatureOf(record)}};
        writeFile(QJsonDocument(envelope).toJson());
    }
};

IdentitySettings trayRecord() {
    IdentitySettings s;
    s.firstLaunchTimestamp = 1704067200.75;
    s.launchCount = 42;
    s.totalRunTimeSeconds = 7200.125;
    s.displayName = QString::fromUtf8("Émile 李");
    s.identityCode = "#TW-123456";
    return s;
}

} // namespace

TEST_F(VerifyOnlyFixture, AVerifiedFileIsReadAndCached) {
    writeSigned(trayRecord());
    auto store = dashboardStore();
    EXPECT_EQ(store.load(), trayRecord());
    EXPECT_EQ(store.cachedSettings(), trayRecord());
    // Cached: the file is not read again until the cache is emptied.
    writeFile("garbage");
    EXPECT_EQ(store.load(), trayRecord());
    // Only now does the load reach the garbage written above, which shows that the earlier one was
    // answered from memory.
    store.clearCache();
    EXPECT_EQ(store.load(), IdentitySettings{});
}

TEST_F(VerifyOnlyFixture, AMismatchGivesDefaultsUncachedAndLeavesTheFile) {
    writeSigned(trayRecord());
    QJsonObject edited = fileObject();
    QString s = edited.value("s").toString();
    s[5] = s[5] == QChar('x') ? QChar('y') : QChar('x');
    edited.insert("s", s);
    writeFile(QJsonDocument(edited).toJson());
    const QByteArray before = TempDir::readFile(filePath());
    // The time catches a rewrite with identical bytes, which the content check alone would miss.
    const QDateTime modified = QFileInfo(filePath()).lastModified();

    auto store = dashboardStore();
    const IdentitySettings loaded = store.load();
    EXPECT_EQ(loaded, IdentitySettings{});
    EXPECT_EQ(loaded.launchCount, 0);
    // Caching the defaults here would hide the repaired file, because the load at the end runs on
    // the same store without clearCache.
    EXPECT_FALSE(store.cachedSettings().has_value());
    EXPECT_EQ(TempDir::readFile(filePath()), before);
    EXPECT_EQ(QFileInfo(filePath()).lastModified(), modified);

    // Read again next time: once the tray app fixes the file, it shows.
    writeSigned(trayRecord());
    EXPECT_EQ(store.load(), trayRecord());
}

TEST_F(VerifyOnlyFixture, TheVersionPlaysNoPartInReading) {
    writeSigned(trayRecord(), 2);
    EXPECT_EQ(dashboardStore().load(), trayRecord());
}

TEST_F(VerifyOnlyFixture, ABareRecordIsUsedAndStaysUnsignedUntilABadgeSave) {
    const QByteArray bare = QJsonDocument(encodeIdentitySettings(trayRecord())).toJson();
    writeFile(bare);
    auto store = dashboardStore();
    EXPECT_EQ(store.load(), trayRecord());
    // A record without a signature is accepted and cached, but this policy leaves the file
    // unsigned; the first save is what wraps and signs it.
    EXPECT_TRUE(store.cachedSettings().has_value());
    EXPECT_EQ(TempDir::readFile(filePath()), bare);

    IdentitySettings withBadge = trayRecord();
    withBadge.unlockedBadges = {"speedster"};
    withBadge.badgeUnlockTimes = {{"speedster", 1735776000.5}};
    store.save(withBadge);
    const QJsonObject file = fileObject();
    EXPECT_EQ(file.value("v").toInt(), 1);
    EXPECT_EQ(file.value("s").toString(), signatureOf(withBadge));
}

TEST_F(VerifyOnlyFixture, NonRecordsGiveDefaults) {
    const struct {
        const char* name;
        QByteArray content;
        bool cached;
    } cases[] = {
        // Read as a bare record with none of the seven keys: defaults, cached.
        {"envelope without s", R"({"v": 1, "d": {"launchCount": 42}})", true},
        {"empty file", "", false},
        {"not json", "{{{", false},
        {"array", "[1, 2]", false},
        {"wrong type", R"({"launchCount": "many"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.content);
        // A new store for each case, since a record cached in one round would answer for the next
        // file.
        auto store = dashboardStore();
        EXPECT_EQ(store.load(), IdentitySettings{});
        EXPECT_EQ(store.cachedSettings().has_value(), c.cached);
        EXPECT_EQ(TempDir::readFile(filePath()), c.content);
    }
    // A missing file is not cached under this policy, so a file that the tray creates later is
    // seen by the next load.
    QFile::remove(filePath());
    auto store = dashboardStore();
    EXPECT_EQ(store.load(), IdentitySettings{});
    EXPECT_FALSE(store.cachedSettings().has_value());
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(VerifyOnlyFixture, OversizedFilesAreNotRead) {
    IdentitySettings huge = trayRecord();
    // 1100 * 1024 is 1126400 one-byte characters, above the 1048576 bytes checked below. The file
    // is correctly signed, so its size is the only reason left for getting defaults.
    huge.displayName = QString(1100 * 1024, QChar('n'));
    writeSigned(huge);
    ASSERT_GT(QFileInfo(filePath()).size(), 1024 * 1024);
    auto store = dashboardStore();
    EXPECT_EQ(store.load(), IdentitySettings{});
}

TEST_F(VerifyOnlyFixture, ASaveWritesOnlyBadgesIntoTheTraysLatestRecord) {
    writeSigned(trayRecord());
    auto dashboard = dashboardStore();
    IdentitySettings mine = dashboard.load();

    // The tray counts a launch in between.
    auto tray = trayStore();
    IdentitySettings counted = tray.load();
    counted.launchCount = 43;
    tray.save(counted);

    mine.unlockedBadges = {"endurance", "speedster"};
    mine.badgeUnlockTimes = {{"endurance", 1735776000.25}, {"speedster", 1735776000.25}};
    mine.launchCount = 7; // never written by the dashboard
    dashboard.save(mine);

    // The expected record starts from the tray's 43 launches. The dashboard's 7 must vanish, since
    // under this policy a save takes only the badge list and times from its argument.
    IdentitySettings expected = counted;
    expected.unlockedBadges = mine.unlockedBadges;
    expected.badgeUnlockTimes = mine.badgeUnlockTimes;
    // The tray's own store verifies what the dashboard wrote: fractional times, non-ASCII name.
    EXPECT_EQ(trayStore().load(), expected);
    EXPECT_EQ(dashboard.cachedSettings(), expected);
}

TEST_F(VerifyOnlyFixture, AnOlderTrayCopyKeepsTheDashboardsBadgesAndItsCleanedList) {
    IdentitySettings start = trayRecord();
    start.unlockedBadges = {"speedster", "endurance", "bogus"};
    start.badgeUnlockTimes = {{"speedster", 10}, {"endurance", 20}, {"bogus", 30}};
    writeSigned(start);

    auto tray = trayStore();
    IdentitySettings trayCopy = tray.load(); // kept in memory for the whole run

    auto dashboard = dashboardStore();
    IdentitySettings cleaned = dashboard.load();
    // The dashboard drops bogus, changes the order and adds one badge, while the tray still holds
    // the old list.
    cleaned.unlockedBadges = {"endurance", "speedster", "anniversary"};
    cleaned.badgeUnlockTimes.insert("anniversary", 40);
    dashboard.save(cleaned);

    // The tray quits: its older copy with a longer run time.
    trayCopy.totalRunTimeSeconds += 600;
    // The tray's list equals its own base, so it counts as unchanged and the file's list is kept
    // whole. A simple union would bring bogus back.
    tray.save(trayCopy);

    const IdentitySettings after = trayStore().load();
    EXPECT_EQ(after.unlockedBadges, (QStringList{"endurance", "speedster", "anniversary"}));
    // The time for bogus stays because the dashboard edited only the list and left the old map
    // entry in place.
    EXPECT_EQ(
        after.badgeUnlockTimes,
        (QMap<QString, double>{{"speedster", 10}, {"endurance", 20}, {"bogus", 30}, {"anniversary", 40}}));
    EXPECT_EQ(after.totalRunTimeSeconds, start.totalRunTimeSeconds + 600);
}

TEST_F(VerifyOnlyFixture, AnUnusableKeyTableNeverTouchesTheFileNorCaches) {
    writeSigned(trayRecord());
    const QByteArray before = TempDir::readFile(filePath());
    auto opts = options(IdentitySettingsStore::ReadPolicy::verifyOnly);
    opts.keyTableValid = false;
    IdentitySettingsStore store(opts, nullptr);
    EXPECT_EQ(store.load(), IdentitySettings{});
    IdentitySettings withBadge = trayRecord();
    withBadge.unlockedBadges = {"speedster"};
    store.save(withBadge);
    // Even the record passed to save is not kept in memory, so an unusable key table leaves the
    // store with no state at all.
    EXPECT_FALSE(store.cachedSettings().has_value());
    EXPECT_EQ(TempDir::readFile(filePath()), before);
}

TEST(IdentityMerge, BadgesOnlyOneSideChangedAreThatSides) {
    IdentitySettings base;
    base.unlockedBadges = {"b", "a", "x"};
    IdentitySettings fresh = base;
    fresh.unlockedBadges = {"a", "b"}; // cleaned by the other app
    // mergeBadges works in place: its first argument goes in as the file's record and comes out as
    // the result. Here this side equals the base, so the cleaned list survives.
    IdentitySettings into = fresh;
    mergeBadges(into, base, base);
    EXPECT_EQ(into.unlockedBadges, (QStringList{"a", "b"}));

    IdentitySettings mine = base;
    mine.unlockedBadges = {"a", "b", "c"};
    // Now the file still equals the base, so this side's list replaces it whole, with its order,
    // its added c and without x.
    into = base;
    mergeBadges(into, base, mine);
    EXPECT_EQ(into.unlockedBadges, (QStringList{"a", "b", "c"}));

    // Both changed: the file's list, without what this side dropped, plus what it added.
    into = fresh;
    // Against the base b, a, x this side drops x and adds d, while the file adds e. The file's b,
    // a, x, e loses x and then gains d at the end, giving b, a, e, d.
    mine.unlockedBadges = {"b", "a", "d"};
    fresh.unlockedBadges = {"b", "a", "x", "e"};
    into = fresh;
    mergeBadges(into, base, mine);
    EXPECT_EQ(into.unlockedBadges, (QStringList{"b", "a", "e", "d"}));
}
