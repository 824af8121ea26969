/*
 * Checks the saved app configuration and the control secret down to the bytes and mode of the
 * settings file. The record tests turn a sample into JSON and back and derive paths, sources and
 * the dashboard address from it. The secret tests build a RuntimeSecret on real settings files and
 * look at three things together: the value in use, what the file holds afterwards and what the log
 * says. The store tests save and load the record through QSettings, including values that cannot
 * be decoded.
 */
#include "common/json/JsonDecodeError.h"
#include "common/paths/AppPaths.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick::profiles;
using tarnwick::test::LogCapture;
using tarnwick::test::TempDir;

namespace {

// A fixed id makes two calls of sample() equal, which the round trip comparisons rely on.
const QUuid kId = QUuid::fromString(QStringLiteral("0b9b5ea8-6e3c-4a71-9a4f-3c2b1d0e9f81"));

// Holds one profile of each kind, from a subscription and local. The subscription's file name is
// also its key in profileSources, so the two must stay equal. Fields not set here keep their
// defaults.
ClashConfiguration sample() {
    ClashConfiguration c;
    c.socketPath = "/run/user/1000/tarnwick/tarnwick.sock";
    c.mihomoPath = "/home/u/.local/share/tarnwick/core/mihomo";
    c.selectedConfigName = "work.yaml";
    SubscriptionInfo s;
    s.id = kId;
    s.name = "Sub";
    s.url = "https://example.com/s";
    s.updateInterval = 3600;
    s.profileFileName = SubscriptionInfo::profileFileNameFor(kId);
    c.subscriptions = {s};
    c.profileSources = {{s.profileFileName, ProfileSource::subscription(kId)},
                        {"mine.yaml", ProfileSource::local()}};
    return c;
}

// Goes through toJson, so the tests that edit the object start from what the code really writes.
QJsonObject sampleObject() {
    return QJsonDocument::fromJson(sample().toJson()).object();
}

QByteArray bytesOf(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Members are built in this order: the settings need the folder, and the store needs the settings.
struct ConfigurationStoreFixture : ::testing::Test {
    TempDir tmp;
    QSettings settings{tmp.filePath("settings.conf"), QSettings::IniFormat};
    ClashConfigurationStore store{settings};
};

} // namespace

TEST(ClashConfigurationRecord, DefaultsUseTheAppSocketAndTheDataFolderCore) {
    TempDir tmp;
    // Done before anything asks for the socket path, so that both sides of the comparison below
    // see the same folders.
    tmp.redirectAppFolders();
    const ClashConfiguration c = ClashConfiguration::defaults(DataFolder(tmp.filePath("data")));
    EXPECT_EQ(c.socketPath, tarnwick::paths::coreSocketPath());
    EXPECT_EQ(c.apiURL, "http://127.0.0.1:9090");
    EXPECT_EQ(c.secret, "");
    EXPECT_EQ(c.mihomoPath, tmp.filePath("data/core/mihomo"));
    EXPECT_FALSE(c.selectedConfigName);
    EXPECT_TRUE(c.subscriptions.isEmpty());
    EXPECT_TRUE(c.profileSources.isEmpty());
}

TEST(ClashConfigurationRecord, JsonRoundTripWritesTheSelectionOnlyWhenSet) {
    EXPECT_EQ(ClashConfiguration::fromJson(sample().toJson()), sample());
    EXPECT_EQ(sampleObject().value("selectedConfigName").toString(), "work.yaml");
    // A source is an object whose single key names its kind; a local one has nothing to add, hence
    // the empty object inside.
    EXPECT_EQ(sampleObject().value("profileSources").toObject().value("mine.yaml").toObject(),
              (QJsonObject{{"local", QJsonObject()}}));

    // Without a selection the key is left out instead of being written as null, and reading such a
    // record gives no selection again.
    ClashConfiguration none = sample();
    none.selectedConfigName.reset();
    EXPECT_FALSE(QJsonDocument::fromJson(none.toJson()).object().contains("selectedConfigName"));
    EXPECT_EQ(ClashConfiguration::fromJson(none.toJson()), none);
}

// Each case edits a fresh copy of the sample's JSON. A missing or mistyped required key throws,
// while the selection may be null or absent, and unknown keys are ignored.
TEST(ClashConfigurationRecord, ReadingNeedsEveryKeyButTheSelection) {
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        bool readable;
    };
    const Case cases[] = {
        {"without profileSources", [](QJsonObject& o) { o.remove("profileSources"); }, false},
        {"without subscriptions", [](QJsonObject& o) { o.remove("subscriptions"); }, false},
        {"secret of the wrong type", [](QJsonObject& o) { o.insert("secret", 1); }, false},
        {"a bad source",
         [](QJsonObject& o) {
             // An empty object names no kind of source, so one bad entry makes the whole record
             // unreadable.
             o.insert("profileSources", QJsonObject{{"a.yaml", QJsonObject()}});
         },
         false},
        {"selection null", [](QJsonObject& o) { o.insert("selectedConfigName", QJsonValue::Null); }, true},
        {"selection missing", [](QJsonObject& o) { o.remove("selectedConfigName"); }, true},
        {"an unknown key", [](QJsonObject& o) { o.insert("futureKey", "x"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = sampleObject();
        c.edit(object);
        if (!c.readable) {
            EXPECT_THROW(ClashConfiguration::fromJson(bytesOf(object)), tarnwick::json::JsonDecodeError);
            continue;
        }
        const ClashConfiguration read = ClashConfiguration::fromJson(bytesOf(object));
        EXPECT_EQ(read.subscriptions, sample().subscriptions);
        // Null and missing both read as no selection. In the unknown key case "work.yaml" is
        // untouched, so there the selection must be present.
        EXPECT_EQ(read.selectedConfigName.has_value(), object.value("selectedConfigName").isString());
    }
}

TEST(ClashConfigurationRecord, SelectedPathAndSources) {
    TempDir tmp;
    const DataFolder folder(tmp.filePath("data"));
    ClashConfiguration c = sample();
    // No such file is ever written: the path is worked out from the name alone, and a missing file
    // does not matter here.
    c.selectedConfigName = "deleted.yaml";
    EXPECT_EQ(c.selectedConfigPath(folder), tmp.filePath("data/profiles/deleted.yaml"));
    c.selectedConfigName.reset();
    EXPECT_FALSE(c.selectedConfigPath(folder));
    // From data/profiles this name would climb to .bashrc beside the data folder. A name that
    // leaves the profiles folder gives no path.
    c.selectedConfigName = "../../.bashrc";
    EXPECT_FALSE(c.selectedConfigPath(folder));

    // A file that profileSources does not list counts as local.
    EXPECT_EQ(c.sourceOf("unknown.yaml"), ProfileSource::local());
    EXPECT_EQ(c.sourceOf(SubscriptionInfo::profileFileNameFor(kId)), ProfileSource::subscription(kId));
}

TEST(ClashConfigurationRecord, WebDashboardAddressCarriesTheSecretOnlyWhenThereIsOne) {
    TempDir tmp;
    QSettings settings(tmp.filePath("settings.conf"), QSettings::IniFormat);
    const RuntimeSecret fresh(settings);
    EXPECT_EQ(ClashConfiguration::webDashboardURL(fresh)->toString(),
              "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090&secret=" +
                  fresh.valueOrEmpty());
    // An empty secret and none at all give the same address: the secret parameter is left out, not
    // written with an empty value.
    EXPECT_EQ(ClashConfiguration::webDashboardURL(RuntimeSecret(QString()))->toString(),
              "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090");
    EXPECT_EQ(ClashConfiguration::webDashboardURL(RuntimeSecret(std::nullopt))->toString(),
              "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090");
    // Compared in encoded form, where the space in the secret must appear as %20.
    EXPECT_EQ(ClashConfiguration::webDashboardURL(RuntimeSecret(QString("a b")))->toEncoded(),
              "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090&secret=a%20b");
}

TEST(RuntimeSecretSetting, EachSettingsFileGetsASecretOfItsOwnKeptPrivately) {
    TempDir one;
    TempDir two;
    LogCapture log;
    QSettings first(one.filePath("config/settings.conf"), QSettings::IniFormat);
    QSettings second(two.filePath("config/settings.conf"), QSettings::IniFormat);
    const QString a = RuntimeSecret(first).valueOrEmpty();
    const QString b = RuntimeSecret(second).valueOrEmpty();
    EXPECT_EQ(a.size(), RuntimeSecret::kGeneratedLength);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.front().isLetter());
    // Stored once: the next start uses the same secret, read from a file only the user can read.
    QSettings reread(one.filePath("config/settings.conf"), QSettings::IniFormat);
    EXPECT_EQ(RuntimeSecret(reread).get(), a);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(one.filePath("config/settings.conf")).constData(), &st), 0);
    // Read and write for the owner and nothing for anyone else, from the first time the secret is
    // stored.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Writing other settings later keeps the file private.
    reread.setValue("other", 1);
    // sync() writes the file now; without it the next check could still see the mode of the
    // earlier write.
    reread.sync();
    ASSERT_EQ(::stat(QFile::encodeName(one.filePath("config/settings.conf")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The secret may be used and stored but must not appear in any log line.
    for (const QString& line : log.entries()) {
        EXPECT_FALSE(line.contains(a) || line.contains(b)) << line.toStdString();
    }
}

TEST(RuntimeSecretSetting, ASecretTheUserSetIsKept) {
    TempDir tmp;
    QSettings settings(tmp.filePath("settings.conf"), QSettings::IniFormat);
    // A value that is already there is taken as it is; a new secret is made only when there is
    // none.
    settings.setValue(RuntimeSecret::kDefaultSecretKey, "changed-by-user");
    RuntimeSecret secret(settings);
    EXPECT_EQ(secret.get(), QString("changed-by-user"));
    EXPECT_EQ(settings.value(RuntimeSecret::kDefaultSecretKey).toString(), "changed-by-user");
    // get() tells an empty secret from none, while valueOrEmpty() gives an empty string for both.
    secret.set(QString());
    EXPECT_EQ(secret.get(), QString());
    secret.set(std::nullopt);
    EXPECT_EQ(secret.valueOrEmpty(), QString());
}

namespace {

// Gives the permission bits. A failed stat gives 07777, which the mask of 0777 can never produce,
// so a missing file cannot pass a comparison.
mode_t fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 07777;
    return st.st_mode & 0777;
}

// A settings file that holds `secret` and another setting, with `mode`.
QString settingsFileWith(const TempDir& tmp, const QByteArray& secret, mode_t mode) {
    const QString path = tmp.filePath("Tarnwick.conf");
    // QSettings reads keys under [General] without a prefix, so the second line is found as plain
    // "other".
    TempDir::writeFile(path, "[General]\ncore.defaultSecret=" + secret + "\nother=kept\n");
    // Set explicitly because the mode of a new file depends on the umask of whoever runs the
    // tests.
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

} // namespace

// A settings file from a restore or a dotfiles checkout may be open to other accounts: at every
// start one that holds the secret is narrowed to its owner, and said.
TEST(RuntimeSecretSetting, AStoredSecretInAFileOthersCanReadIsNarrowedAtTheStart) {
    // One bit for the group or for others is enough to need narrowing: 0640 and 0604 each open the
    // file to one of them only. 0600 is already right and must pass without a log line.
    for (const mode_t mode : {0644, 0640, 0604, 0660, 0600}) {
        SCOPED_TRACE(QString::number(mode, 8).toStdString());
        TempDir tmp;
        const QString path = settingsFileWith(tmp, "kept-secret", mode);
        LogCapture log;
        QSettings settings(path, QSettings::IniFormat);
        EXPECT_EQ(RuntimeSecret(settings).get(), QString("kept-secret"));
        EXPECT_EQ(fileMode(path), 0600u);
        // Narrowing must not cost the user the other settings in the file.
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("other").toString(), "kept");
        const QStringList narrowed = log.matching("narrowed to its owner");
        if (mode == 0600) {
            EXPECT_TRUE(narrowed.isEmpty());
            continue;
        }
        ASSERT_EQ(narrowed.size(), 1) << log.entries().join('\n').toStdString();
        // The line names the mode that was found, not the new one: for 0644 it says "mode 0644".
        EXPECT_EQ(narrowed.first().toStdString(),
                  ("<WARN> [Config] Settings file " + path +
                   " holds the control secret and other users could " + "open it (mode 0" +
                   QString::number(mode, 8) + "): narrowed to its owner")
                      .toStdString());
        EXPECT_FALSE(log.entries().join('\n').contains("kept-secret"));
    }
}

// A file the app cannot narrow (another owner's, a read-only file system): its secret is known,
// so this run uses a new one, which is not written where others read it.
TEST(RuntimeSecretSetting, ASecretInAFileThatCannotBeNarrowedIsReplacedForTheRunAndNotStored) {
    TempDir tmp;
    const QString path = settingsFileWith(tmp, "known-secret", 0644);
    const QByteArray before = TempDir::readFile(path);
    LogCapture log;
    QSettings settings(path, QSettings::IniFormat);
    // The function passed in takes the place of the narrowing and reports an error text. This
    // makes it fail even for root, who could change the mode of a real file.
    const RuntimeSecret secret(
        settings, [](const QString&) { return std::optional<QString>("Operation not permitted"); });
    const QString used = secret.valueOrEmpty();
    EXPECT_EQ(used.size(), RuntimeSecret::kGeneratedLength);
    EXPECT_NE(used, "known-secret");
    // The replacement is also what callers of userSecretOrEmpty() get, so the whole run uses one
    // secret.
    EXPECT_EQ(secret.userSecretOrEmpty(), used);
    // Brings out a write that may still be pending; otherwise the comparison of the bytes could
    // pass too early.
    settings.sync();
    EXPECT_EQ(TempDir::readFile(path), before);
    EXPECT_EQ(log.matching("Control secret").join('\n').toStdString(),
              ("<WARN> [Config] Control secret in " + path +
               " is known to other users: the file is open to them (mode 0644) and cannot be narrowed "
               "(Operation not permitted); a new one is used for this run and not stored")
                  .toStdString());
    EXPECT_FALSE(log.entries().join('\n').contains(used));
}

// A settings file read with an error at first (unreadable, or partly unparsable) is written all
// the same: the new secret is said to be stored when it is, and not stored only when it is not.
TEST(RuntimeSecretSetting, TheSecretIsSaidToBeStoredExactlyWhenItIs) {
    TempDir tmp;
    const QString path = tmp.filePath("Tarnwick.conf");
    // The missing bracket makes QSettings report a format error, though the file can still be
    // written.
    TempDir::writeFile(path, "[General\nother=kept\n");
    {
        LogCapture log;
        QSettings settings(path, QSettings::IniFormat);
        ASSERT_NE(settings.status(), QSettings::NoError);
        const QString made = RuntimeSecret(settings).valueOrEmpty();
        // Reads the value back through another QSettings object, so the log line is checked
        // against what was stored.
        ASSERT_EQ(QSettings(path, QSettings::IniFormat).value(RuntimeSecret::kDefaultSecretKey).toString(),
                  made);
        EXPECT_EQ(log.matching("Control secret").join('\n'),
                  "<INFO> [Config] Control secret made and stored");
    }
    {
        // A folder in the file's place: nothing can be written there.
        TempDir other;
        // A folder cannot be replaced by a settings file, so storing fails whatever rights the
        // tests run with.
        const QString folder = other.filePath("Tarnwick.conf");
        ASSERT_TRUE(QDir().mkpath(folder));
        LogCapture log;
        QSettings settings(folder, QSettings::IniFormat);
        // A secret that cannot be stored is still made and used for this run.
        EXPECT_EQ(RuntimeSecret(settings).valueOrEmpty().size(), RuntimeSecret::kGeneratedLength);
        EXPECT_EQ(log.matching("Control secret not stored").size(), 1)
            << log.entries().join('\n').toStdString();
        EXPECT_TRUE(log.matching("Control secret made and stored").isEmpty());
    }
}

TEST_F(ConfigurationStoreFixture, NothingStoredGivesNone) {
    EXPECT_FALSE(store.load());
}

TEST_F(ConfigurationStoreFixture, SavedRecordLoadsBackAndTheFileIsPrivate) {
    store.save(sample());
    EXPECT_EQ(store.load(), sample());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settings.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second store on the same settings file must find the record, so it cannot live only in the
    // first store.
    QSettings other(tmp.filePath("settings.conf"), QSettings::IniFormat);
    EXPECT_EQ(ClashConfigurationStore(other).load(), sample());
}

// Loading a value that cannot be decoded logs an error and gives none. The next save moves the old
// bytes to a key of their own before it writes the new record.
TEST_F(ConfigurationStoreFixture, AnUndecodableValueGivesNoneAndIsKeptBeforeTheNextSave) {
    QJsonObject object = sampleObject();
    // profileSources is a required key, so without it the JSON is well formed but not a readable
    // record.
    object.remove("profileSources");
    const QByteArray bad = bytesOf(object);
    settings.setValue(ClashConfigurationStore::kKey, bad);
    LogCapture log;
    EXPECT_FALSE(store.load());
    EXPECT_EQ(log.matching("<ERROR> [Config] Configuration load failed: ").size(), 1);

    store.save(ClashConfiguration());
    QStringList aside = settings.allKeys().filter(".corrupt-");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(aside.first().startsWith("com.tarnwick.configuration.corrupt-"));
    // The bytes are kept exactly as they were, so nothing of the unreadable record is lost.
    EXPECT_EQ(settings.value(aside.first()).toByteArray(), bad);
    EXPECT_EQ(store.load(), ClashConfiguration());

    // A readable value is simply replaced.
    store.save(sample());
    // Still the one copy from before: the value replaced this time was readable, so none was
    // added.
    EXPECT_EQ(settings.allKeys().filter(".corrupt-").size(), 1);
}

TEST_F(ConfigurationStoreFixture, AValueThatIsNotDataGivesNone) {
    // A number in place of the record's bytes gives none as well, and load() does not throw.
    settings.setValue(ClashConfigurationStore::kKey, 42);
    EXPECT_FALSE(store.load());
}
