// The runtime configuration written from the selected profile, the profile file reactions, the
// starter profile and profile display names.
#include "common/files/AtomicFile.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/AlertTexts.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using tarnwick::test::ControllerHarness;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The fixture profile shared by the tests. Its middle group is hidden, so a test of the published
// groups expects two, at positions 0 and 1. The providers stand as beta before alpha, so a result
// sorted by name cannot pass for one in document order.
const QByteArray kThreeGroups = "mixed-port: 0\n"
                                "proxy-groups:\n"
                                "  - {name: First, type: select, proxies: [DIRECT]}\n"
                                "  - {name: Hidden, type: select, hidden: true, proxies: [DIRECT]}\n"
                                "  - {name: Third, type: select, proxies: [DIRECT]}\n"
                                "proxy-providers:\n"
                                "  beta: {type: http, url: 'http://a.example/b', path: ./b.yaml}\n"
                                "  alpha: {type: http, url: 'http://a.example/a', path: ./a.yaml}\n";

// Sets the file's modification time to `seconds` plus `nanoseconds` since 1970.
void setModificationTime(const QString& path, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A fatal assertion leaves only this helper: the test is marked as failed, but its caller goes
    // on with the next statement.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Read through stat because QDateTime carries no more than milliseconds. The seconds are widened
// to 64 bits before the multiplication; 1'600'000'000 s gives 1.6e18, well below the limit of
// about 9.2e18.
qint64 modificationNanoseconds(const QString& path) {
    // Zeroed first, so a stat that fails gives 0 instead of leftover stack contents.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Every test starts with p.yaml on disk, selected and dated at a fixed past moment. The controller
// is left to the test, which can first change the stored selection, add profiles or replace the
// harness's hooks. GoogleTest builds a new fixture for each test, so no files carry over.
class ProfileSync : public ::testing::Test {
protected:
    ProfileSync() {
        h.writeProfile("p.yaml", kThreeGroups);
        h.storeSelection("p.yaml");
        // This has to follow the write, which would set the date to now. The 0.1 s fraction gives
        // the tolerance test a known starting point that it can move by less than a millisecond.
        setModificationTime(profile(), 1'700'000'000, 100'000'000);
    }

    QString profile() const { return h.folder.profilePath("p.yaml"); }
    QString runtime() const { return h.folder.runtimeConfigPath(); }

    ControllerHarness h;
};

// The rewrite is detected by date, since the generated contents would be the same either way: the
// runtime configuration is stamped with an old date, and only a new write can replace that stamp.
TEST_F(ProfileSync, AnUnchangedProfileIsWrittenOnlyOnce) {
    auto controller = h.makeController();
    LogCapture log;
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    ASSERT_TRUE(QFileInfo::exists(runtime()));
    // Done after the first synchronisation, which has just written the file with the current date.
    setModificationTime(runtime(), 1'600'000'000, 0);
    const qint64 written = modificationNanoseconds(runtime());
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    EXPECT_EQ(modificationNanoseconds(runtime()), written);
    EXPECT_EQ(log.matching("Synced: p.yaml").size(), 1);
    EXPECT_EQ(controller->profileSync().lastSyncedProfileName(), QString("p.yaml"));
    // Forced, it is written again.
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    // The profile is still unchanged here, so the new date can only come from the forced flag
    // overriding the comparison of dates.
    EXPECT_NE(modificationNanoseconds(runtime()), written);
}

// A full disk: the last good runtime configuration stays, and the failure is logged and returned.
TEST_F(ProfileSync, ARuntimeConfigurationThatCannotBeWrittenKeepsTheOldOne) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    const QByteArray good = TempDir::readFile(runtime());
    ASSERT_FALSE(good.isEmpty());
    // The other port tells the new generation from the old one: its absence shows the old file was
    // kept, and its presence at the end shows the later write went through.
    h.writeProfile("p.yaml", "mixed-port: 7999\n");
    LogCapture log;
    {
        // The fault lasts as long as this object, so the braces decide which synchronisation
        // fails. Without them the last one below would fail too.
        files::ScopedWriteFault fullDisk;
        EXPECT_FALSE(runTask(controller->profileSync().syncSelectedProfile(true)));
    }
    EXPECT_EQ(TempDir::readFile(runtime()), good);
    const QStringList failed = log.matching("<ERROR> [Config] Config write failed: ");
    ASSERT_EQ(failed.size(), 1) << log.entries().join('\n').toStdString();
    // The system's own text for ENOSPC has to reach the log, so that the user learns why the write
    // failed and not just that it did.
    EXPECT_TRUE(failed.first().contains("No space left on device"));
    // Once there is room again, the next synchronisation writes it.
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_TRUE(TempDir::readFile(runtime()).contains("7999"));
}

// The files in the core's home (its "-d" folder), where the core writes its providers' downloads.
QStringList coreHomeFiles(const ControllerHarness& h) {
    // Hidden and System are included so that a temporary file with a leading dot, or a dangling
    // link, is noticed as well. Sorting by name lets two listings be compared whatever order the
    // folder returns.
    return QDir(h.folder.workDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What a switch tests waits in a folder of the user's own beside the core's home: a provider's
// download, which the core writes only inside its home, cannot land on what is installed.
TEST_F(ProfileSync, AStagedConfigurationWaitsOutsideTheCoresHomeInAPrivateFolder) {
    h.writeProfile("other.yaml", "mixed-port: 7895\n");
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    // Taken after a first synchronisation, so it already holds the runtime configuration. The same
    // listing can then be expected after staging, which adds nothing, and after the install, which
    // replaces that file.
    const QStringList before = coreHomeFiles(h);
    const std::optional<StagedConfig> staged = runTask(controller->profileSync().stageProfile("other.yaml"));
    ASSERT_TRUE(staged);
    EXPECT_EQ(coreHomeFiles(h), before);
    // Both sides are resolved through any links before they are compared, so a path that merely
    // looks outside the home does not pass. The slash added below keeps a sibling such as "work-x"
    // from counting as inside "work".
    const QString home = QDir(h.folder.workDirectory()).canonicalPath();
    EXPECT_FALSE(QFileInfo(staged->path).canonicalFilePath().startsWith(home + '/'))
        << staged->path.toStdString();
    struct stat st {};
    // lstat does not follow links: a link to a private folder would be reported as a link and fail
    // the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(staged->path).absolutePath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: everything for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(QFileInfo(staged->path).absolutePath(), h.folder.stagingDirectory());

    // Read before the install, which takes the staged file away; afterwards there would be nothing
    // left to compare with the runtime configuration.
    const QByteArray generated = TempDir::readFile(staged->path);
    ASSERT_TRUE(runTask(controller->profileSync().installStagedProfile(*staged)));
    EXPECT_EQ(TempDir::readFile(runtime()), generated);
    EXPECT_TRUE(generated.contains("mixed-port: 7895"));
    EXPECT_FALSE(QFileInfo::exists(staged->path));
    EXPECT_EQ(coreHomeFiles(h), before);
}

// Whatever wrote into the staged file after it was generated (and tested), what it holds now is
// not installed: the configuration in place stays, and the failure is said.
TEST_F(ProfileSync, AStagedFileChangedBeforeTheInstallIsNotInstalled) {
    h.writeProfile("other.yaml", "mixed-port: 7895\n");
    // One way of tampering: the name goes into the failure trace, and the function is applied to
    // the staged path between staging and installing.
    struct Case {
        const char* name;
        std::function<void(const QString& staged)> change;
    };
    // Each case gets past a weaker check. The changed byte keeps the length, the link leads to
    // identical bytes, and the missing file leaves nothing to compare, so neither size nor
    // contents alone would be enough to refuse them all.
    const std::vector<Case> cases = {
        {"rewritten as a provider's download",
         [](const QString& staged) {
             TempDir::writeFile(staged, "# PLANTED\npayload: []\nexternal-controller: 0.0.0.0:19999\n"
                                        "secret: ''\nmixed-port: 27890\n");
         }},
        {"one byte changed in place",
         [](const QString& staged) {
             // ReadWrite does not truncate, so the same file keeps its length and only one byte
             // differs.
             QFile file(staged);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             const qsizetype at = bytes.indexOf("7895");
             ASSERT_GE(at, 0);
             // "7895" becomes "9895": still a valid port in well-formed YAML, so parsing the file
             // again would not reveal the change.
             bytes[at] = '9';
             // readAll left the position at the end; without the seek the bytes would be appended
             // instead of overwritten.
             file.seek(0);
             file.write(bytes);
         }},
        {"replaced by a link",
         [this](const QString& staged) {
             // The planted file holds exactly what was staged, so the refusal has to come from the
             // path being a link and not from different contents.
             const QString planted = h.temp().filePath("planted.yaml");
             TempDir::writeFile(planted, TempDir::readFile(staged));
             ASSERT_TRUE(QFile::remove(staged));
             ASSERT_TRUE(QFile::link(planted, staged));
         }},
        {"gone", [](const QString& staged) { ASSERT_TRUE(QFile::remove(staged)); }},
    };
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    // Generated from p.yaml, so it differs from anything staged from other.yaml. Every round
    // compares with this one copy, which also shows that no earlier round left a change behind.
    const QByteArray inPlace = TempDir::readFile(runtime());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Staged anew in each round, because a refused install also removes the staged file.
        const std::optional<StagedConfig> staged =
            runTask(controller->profileSync().stageProfile("other.yaml"));
        ASSERT_TRUE(staged);
        c.change(staged->path);
        // Created per round and only after the staging, so the single error counted below belongs
        // to this install.
        LogCapture log;
        EXPECT_FALSE(runTask(controller->profileSync().installStagedProfile(*staged)));
        EXPECT_EQ(TempDir::readFile(runtime()), inPlace);
        // Both questions are needed: exists follows a link and is false for a dangling one, while
        // isSymLink sees the link itself.
        EXPECT_FALSE(QFileInfo::exists(staged->path) || QFileInfo(staged->path).isSymLink());
        EXPECT_EQ(log.matching("<ERROR> [Config] Config write failed: " + runtime() + ": ").size(), 1)
            << log.entries().join('\n').toStdString();
        // A refused install must not count as a synchronisation: the name still belongs to the
        // configuration that is in place.
        EXPECT_EQ(controller->profileSync().lastSyncedProfileName(), QString("p.yaml"));
    }
}

// The core's home on another file system (a link to it): the staged bytes are copied there, checked
// as they go.
TEST_F(ProfileSync, AStagedConfigurationReachesACoreHomeOnAnotherFileSystem) {
    // /dev/shm is normally a memory file system of its own. A rename cannot cross from one file
    // system to another, so the install has to get the bytes there by copying.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tarnwick-test-XXXXXX"));
    struct stat tmp {};
    struct stat shm {};
    // The device number identifies the file system. If the two are equal, a plain rename would do
    // and the test would prove nothing, so it is skipped. The order matters: each stat result is
    // compared only once both calls have succeeded.
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(h.temp().path()).constData(), &tmp) != 0 ||
        ::stat(QFile::encodeName(elsewhere.path()).constData(), &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system for a temporary folder";
    const QString work = h.dataPath("work");
    // The name has to be free before the link can be made in its place, and both come before the
    // controller so that it starts with the linked home.
    QDir(work).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), work));
    h.writeProfile("other.yaml", "mixed-port: 7895\n");
    auto controller = h.makeController();
    // The unchanged round comes first on purpose: it installs the configuration that the changed
    // round then expects to find untouched.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed after the test" : "as generated");
        const std::optional<StagedConfig> staged =
            runTask(controller->profileSync().stageProfile("other.yaml"));
        ASSERT_TRUE(staged);
        // Read before any tampering. Both rounds stage the same profile, so in the second one this
        // text equals what the first installed, and one comparison below covers both the
        // successful and the refused install.
        const QByteArray generated = TempDir::readFile(staged->path);
        if (changed)
            TempDir::writeFile(staged->path, "# PLANTED\nmixed-port: 27890\n");
        EXPECT_EQ(runTask(controller->profileSync().installStagedProfile(*staged)), !changed);
        EXPECT_EQ(TempDir::readFile(runtime()), generated);
        EXPECT_FALSE(QFileInfo::exists(staged->path));
        // The name shows that the copy arrived behind the link, and the listing being just that
        // name shows that neither round leaves a partial copy beside it.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.yaml"});
    }
}

// A staging folder that is not the user's own (a link planted in its place) is not written into.
TEST_F(ProfileSync, AStagingFolderThatIsALinkIsNotUsed) {
    const QString elsewhere = h.temp().filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Made before anything is staged, while the name is still free; the link leads to a real
    // folder, so writing through it would work if it were followed.
    ASSERT_TRUE(QFile::link(elsewhere, h.folder.stagingDirectory()));
    h.writeProfile("other.yaml", "mixed-port: 7895\n");
    auto controller = h.makeController();
    LogCapture log;
    EXPECT_FALSE(runTask(controller->profileSync().stageProfile("other.yaml")));
    // Hidden is added to the filter so that a temporary file with a leading dot would count as
    // something written.
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(log.matching("<ERROR> [Config] Config write failed: ").size(), 1)
        << log.entries().join('\n').toStdString();
}

// An unforced synchronisation compares dates with a tolerance. The profile was synchronised at a
// fraction of 100 ms: 100.5 ms still counts as the same date, 102.5 ms does not. The old stamp on
// the runtime configuration tells the outcomes apart, as only a rewrite replaces it.
TEST_F(ProfileSync, DatesWithinAMillisecondCountAsUnchanged) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    setModificationTime(runtime(), 1'600'000'000, 0);
    setModificationTime(profile(), 1'700'000'000, 100'500'000); // 0.0005 s later
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    EXPECT_EQ(modificationNanoseconds(runtime()), qint64(1'600'000'000) * 1'000'000'000);
    setModificationTime(profile(), 1'700'000'000, 102'500'000); // 0.002 s after the synchronised date
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    EXPECT_NE(modificationNanoseconds(runtime()), qint64(1'600'000'000) * 1'000'000'000);
}

// An unchanged profile date is not reason enough to skip the work: the result has to be there too.
// Otherwise a deleted runtime configuration would stay missing until the next edit of the profile.
TEST_F(ProfileSync, AMissingRuntimeConfigurationIsWrittenAgain) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    QFile::remove(runtime());
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    EXPECT_TRUE(QFileInfo::exists(runtime()));
}

TEST_F(ProfileSync, TheRuntimeConfigurationComesFromTheGenerator) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    const QByteArray written = TempDir::readFile(runtime());
    // The header is not part of the profile, so finding it at the start shows that the file went
    // through the generator and was not copied.
    EXPECT_TRUE(written.startsWith(profiles::RuntimeConfigGenerator::header()));
    EXPECT_TRUE(written.contains("external-controller"));
}

TEST_F(ProfileSync, WhatAProfileMayNotDecideIsLoggedWithItsName) {
    h.writeProfile("hostile.yaml", "mixed-port: 0\nsecret: ''\nexternal-controller-tls: 0.0.0.0:9443\n"
                                   "listeners: [{name: in, type: mixed, port: 7780, listen: 0.0.0.0}]\n");
    h.storeSelection("hostile.yaml");
    // Read before the synchronisation, so it can be checked both in the generated file and,
    // unchanged, in the store afterwards.
    const std::optional<QString> own = h.secret.get();
    ASSERT_TRUE(own && !own->isEmpty());
    auto controller = h.makeController();
    LogCapture log;
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    const QByteArray written = TempDir::readFile(runtime());
    EXPECT_TRUE(written.contains("secret: " + own->toUtf8())) << written.toStdString();
    EXPECT_FALSE(written.contains("external-controller-tls"));
    EXPECT_TRUE(written.contains("listen: 127.0.0.1"));
    // The profile's empty secret was not taken over; doing so would have left the core's
    // controller open to anyone without a secret.
    EXPECT_EQ(h.secret.get(), own);
    // Three settings were overruled: the empty secret, the TLS controller and the listener's
    // address. Each warning starts with the profile's file name, so the user can tell which
    // profile to look at.
    EXPECT_EQ(log.matching("<WARN> [Config] Profile hostile.yaml: ").size(), 3)
        << log.entries().join("\n").toStdString();
}

// The core would run the last of a repeated key: such a profile is refused with the key named,
// and the runtime configuration written before stays.
TEST_F(ProfileSync, AProfileNamingATopLevelKeyTwiceIsRefusedWithTheKeyNamed) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    const QByteArray earlier = TempDir::readFile(runtime());
    // Two keys are repeated. Going down the text, secret is the first to come up again, and that
    // is the one the message is expected to name.
    h.writeProfile("p.yaml",
                   "mixed-port: 0\nsecret: good-one\nallow-lan: false\nsecret: \"\"\nallow-lan: true\n");
    LogCapture log;
    EXPECT_FALSE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_EQ(TempDir::readFile(runtime()), earlier);
    // The reason is kept for callers besides being logged, since the synchronisation itself
    // returns only a bool. Staging keeps its own reason, checked further down.
    EXPECT_EQ(controller->profileSync().lastSyncFailure(), QString("key \"secret\" appears twice"));
    EXPECT_TRUE(log.contains("<ERROR> [Config] Config injection failed: key \"secret\" appears twice"))
        << log.entries().join("\n").toStdString();
    // A switch to it stages nothing and tells why.
    EXPECT_FALSE(runTask(controller->profileSync().stageProfile("p.yaml")));
    EXPECT_EQ(controller->profileSync().lastStageFailure(), QString("key \"secret\" appears twice"));
}

// Whoever served a subscription knows its secret: the core runs with the user's own. A profile
// the user imported keeps its own.
TEST_F(ProfileSync, ASubscriptionsSecretNeverReachesTheCore) {
    const std::optional<QString> own = h.secret.get();
    ASSERT_TRUE(own && !own->isEmpty());
    profiles::SubscriptionInfo info;
    info.id = QUuid::createUuid();
    info.name = "Work";
    info.url = "http://sub.example/a";
    // The file name is derived from the subscription's id, so the file can be traced to its
    // subscription even when the configuration has no entry for it.
    info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
    h.subscriptionStore.subscriptions().append(info);
    h.subscriptionStore.saveSubscriptions();
    h.writeProfile(info.profileFileName, "mixed-port: 0\nsecret: provider-known\n");
    h.writeProfile("mine.yaml", "mixed-port: 0\nsecret: my-own\n");
    // In the first round the stored configuration names the subscription as the profile's source.
    // In the second it names neither, and only the subscription store links the two, so a lost
    // entry in the configuration must not let the provider's secret through.
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded as the subscription's" : "known only to the subscriptions");
        profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(h.folder);
        configuration.selectedConfigName = info.profileFileName;
        if (recorded) {
            configuration.profileSources.insert(info.profileFileName,
                                                profiles::ProfileSource::subscription(info.id));
            configuration.subscriptions = {info};
        }
        h.configurationStore.save(configuration);
        // A new controller in each round, made after the save, so that it starts from the
        // configuration just stored.
        auto controller = h.makeController();
        LogCapture log;
        ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
        const QByteArray written = TempDir::readFile(runtime());
        EXPECT_TRUE(written.contains("secret: " + own->toUtf8())) << written.toStdString();
        EXPECT_FALSE(written.contains("provider-known"));
        // The provider's secret must stay out of the store as well as out of the file; otherwise
        // the next generation would use it as the app's own.
        EXPECT_EQ(h.secret.get(), own);
        EXPECT_TRUE(log.contains("<WARN> [Config] Profile " + info.profileFileName +
                                 ": the subscription's secret replaced by the app's own"));
    }
    h.storeSelection("mine.yaml");
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_TRUE(TempDir::readFile(runtime()).contains("secret: my-own"));
}

// A profile the generation fails on is not handed to the core as it is: it would run without the
// app's keys, with its own secret, controllers and listeners. The earlier configuration stays.
TEST_F(ProfileSync, AProfileTheGeneratorRefusesNeverReachesTheCore) {
    // Put there by hand, because the generator replaced below always throws and could not produce
    // an earlier configuration.
    TempDir::writeFile(runtime(), "# the earlier runtime configuration\n");
    // The hook takes the place of the generator. It returns the work as a function that gets the
    // profile's bytes and a writer for the output; this one writes a piece and then throws, so the
    // failure comes with output already under way.
    h.runtimeConfigMaker = [](const EnhancedModeSettings&, bool) -> RuntimeConfigWork {
        return [](const QByteArray&, const profiles::TextWriter& write) -> profiles::GeneratedConfig {
            // 20 is the length of the text, which the writer needs because it is given a pointer
            // and a size.
            write("half a configuration", 20);
            throw std::runtime_error("two documents");
        };
    };
    auto controller = h.makeController();
    LogCapture log;
    EXPECT_FALSE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_EQ(TempDir::readFile(runtime()), "# the earlier runtime configuration\n");
    // Output under way goes to a file beside the target whose name starts with the target's. The
    // pattern needs a further dot, so config.yaml itself is not listed.
    EXPECT_EQ(QDir(QFileInfo(runtime()).absolutePath()).entryList({"config.yaml.*"}, QDir::Files),
              QStringList())
        << "the part written before the failure is gone";
    EXPECT_EQ(log.matching("<ERROR> [Config] Config injection failed: two documents").size(), 1);
}

TEST_F(ProfileSync, AHostileProfileTheGeneratorCannotReadIsNotRun) {
    const QByteArray hostile = "mixed-port: 0\nsecret: ''\nexternal-controller: 0.0.0.0:9090\n"
                               "listeners: [{type: mixed, port: 7780, listen: 0.0.0.0}]\n";
    // The same keys as UTF-16 with its byte order mark, which the core reads as well.
    QByteArray utf16 = "\xff\xfe";
    // In little-endian UTF-16 an ASCII character is its own byte followed by a zero, so 'm'
    // becomes 6D 00. This simple widening is correct because the text is pure ASCII.
    for (const char c : hostile)
        utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    const struct {
        const char* name;
        QByteArray profile;
    } cases[] = {
        // The core reads only the first document; the generator refuses a second one.
        {"a second document", hostile + "---\nx: 1\n"},
        {"not UTF-8", utf16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.writeProfile("p.yaml", c.profile);
        auto controller = h.makeController();
        LogCapture log;
        EXPECT_FALSE(runTask(controller->profileSync().syncSelectedProfile(true)));
        // No runtime configuration has been written in this test, so a file here could only come
        // from the refused profile.
        EXPECT_FALSE(QFileInfo::exists(runtime()));
        EXPECT_EQ(log.matching("<ERROR> [Config] Config injection failed: ").size(), 1)
            << log.entries().join("\n").toStdString();
    }
}

// The bad merge key breaks only the reading of the groups for display. The generation still
// succeeds, so the synchronisation reports success with an error in the log and no groups
// published.
TEST_F(ProfileSync, AMergeOfANonMappingIsReportedAndTheNextSynchronisationStillRuns) {
    h.writeProfile("p.yaml", "mixed-port: 0\n"
                             "proxy-groups:\n"
                             "  - {name: First, type: select, proxies: [DIRECT], <<: 1}\n");
    auto controller = h.makeController();
    LogCapture log;
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_TRUE(QFileInfo::exists(runtime()));
    EXPECT_EQ(log.matching("<ERROR> [Config] YAML parse error: map merge requires map").size(), 1)
        << log.entries().join("\n").toStdString();
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
    // The exception from the first run must not leave the worker or the queue of synchronisations
    // stuck.
    EXPECT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
}

TEST_F(ProfileSync, TheGenerationRunsOffTheMainThreadAndItsSecretIsTakenOver) {
    // A plain pointer is enough: the worker sets it before the synchronisation has its result, and
    // the test reads it only after that.
    QThread* generatedOn = nullptr;
    h.runtimeConfigMaker = [&generatedOn](const EnhancedModeSettings&, bool) -> RuntimeConfigWork {
        return [&generatedOn](const QByteArray& profile, const profiles::TextWriter& write) {
            generatedOn = QThread::currentThread();
            const QByteArray text = "secret: from-profile\n" + profile;
            write(text.constData(), static_cast<std::size_t>(text.size()));
            // The second member reports the secret that the generated text uses. The controller
            // puts it into the secret store, so that the app and the core agree on it.
            return profiles::GeneratedConfig{{}, QString("from-profile")};
        };
    };
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    ASSERT_NE(generatedOn, nullptr);
    EXPECT_NE(generatedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(generatedOn, controller->profileSync().syncThread());
    EXPECT_TRUE(TempDir::readFile(runtime()).startsWith("secret: from-profile\n"));
    EXPECT_EQ(h.secret.get(), QString("from-profile"));
}

// The generation's tree is let go on the sync worker once the synchronisation has its result:
// its frees (hundreds of thousands of nodes for a large profile) hold up neither the
// synchronisation nor the main thread.
TEST_F(ProfileSync, TheGenerationsTreeIsLetGoOnTheWorkerAfterTheResult) {
    // Shared between the test and the tree's deleter. The first semaphore holds the deleter back,
    // the second reports that it has finished. It lives in a shared_ptr because the deleter may
    // outlast the test body when an assertion ends it early.
    struct Release {
        QSemaphore allowed;
        QSemaphore done;
        std::atomic<QThread*> on{nullptr};
    };
    auto release = std::make_shared<Release>();
    h.runtimeConfigMaker = [this, release](const EnhancedModeSettings& enhanced, bool) -> RuntimeConfigWork {
        // The real generator does the work; only the ownership of its tree is wrapped.
        auto generate = h.generator.prepareWriting(enhanced);
        return [generate, release](const QByteArray& bytes, const profiles::TextWriter& write) {
            profiles::GeneratedConfig generated = generate(bytes, write);
            // Fetched in a statement of its own, because the next one moves the tree into the
            // deleter and the order in which arguments are evaluated is not fixed.
            const yaml::Node* tree = generated.tree.get();
            // A second shared_ptr to the same node, whose deleter owns the first. When the last
            // user lets go, the deleter runs on that user's thread and can note which one it was.
            // It is mutable so that it can reset its owner.
            generated.tree = std::shared_ptr<const yaml::Node>(
                tree, [owner = std::move(generated.tree), release](const yaml::Node*) mutable {
                    // The limit of 30 s is longer than the 10 s given to the synchronisation, so
                    // one that waited for the frees would time out first. Having a limit at all
                    // lets the thread end even if the test stops early.
                    release->allowed.tryAcquire(1, 30'000);
                    release->on = QThread::currentThread();
                    // The nodes are freed here and not when the deleter itself is destroyed, so
                    // the signal below really means that the frees are over.
                    owner.reset();
                    release->done.release();
                });
            return generated;
        };
    };
    auto controller = h.makeController();
    LogCapture log;
    // Held up by the frees, the synchronisation would not end before the time-out.
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true), 10s));
    EXPECT_EQ(log.matching("Synced: p.yaml").size(), 1);
    EXPECT_TRUE(TempDir::readFile(runtime()).contains("Third"));
    // The result is in while the deleter is still waiting for its permit, so the synchronisation
    // did not wait for the frees.
    EXPECT_EQ(release->done.available(), 0);
    release->allowed.release();
    ASSERT_TRUE(release->done.tryAcquire(1, 20'000));
    EXPECT_EQ(release->on.load(), controller->profileSync().syncThread());
}

// Another program rewrites the profile in place, shorter, while the generation reads it: the
// read past its new end does not end the app, and the new contents are generated instead.
TEST_F(ProfileSync, AProfileShortenedWhileReadIsReadAgainWhole) {
    // The comment line makes the profile longer than three pages of 4096 bytes, while the
    // replacement fits into one. Whole pages therefore fall away, and touching a memory-mapped
    // page past a file's end raises SIGBUS, which would end the process.
    h.writeProfile("p.yaml", kThreeGroups + "# " + QByteArray(3 * 4096, 'x') + "\n");
    const QByteArray shorter =
        "mixed-port: 0\nproxy-groups:\n  - {name: Later, type: select, proxies: [DIRECT]}\n";
    QList<QByteArray> seen;
    h.runtimeConfigMaker = [this, &seen, &shorter](const EnhancedModeSettings& enhanced,
                                                   bool) -> RuntimeConfigWork {
        auto generate = h.generator.prepareWriting(enhanced);
        return [this, &seen, &shorter, generate](const QByteArray& bytes, const profiles::TextWriter& write) {
            // Only the first call rewrites the file. The second reads it undisturbed, so the
            // repetition ends there and exactly two readings are expected.
            if (seen.isEmpty()) {
                QFile file(profile());
                EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(shorter);
            }
            // Every byte, past the file's new end too.
            seen.append(QByteArray(bytes.constData(), bytes.size()));
            // The first call generates from bytes that are already out of date; the checks below
            // show that its output, with the group Third, is not what gets installed.
            return generate(bytes, write);
        };
    };
    auto controller = h.makeController();
    LogCapture log;
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1], shorter);
    const QByteArray written = TempDir::readFile(runtime());
    EXPECT_TRUE(written.contains("Later"));
    EXPECT_FALSE(written.contains("Third"));
    // The published groups must come from the second reading too, not only the file for the core.
    ASSERT_EQ(controller->state().proxies().proxyGroups.size(), 1);
    EXPECT_EQ(controller->state().proxies().proxyGroups[0].name, QString("Later"));
    EXPECT_EQ(log.matching("<INFO> [Config] Profile changed while read, reading it again").size(), 1)
        << log.entries().join("\n").toStdString();
}

TEST_F(ProfileSync, SynchronisationsRunOneAtATimeInCallOrder) {
    auto controller = h.makeController();
    LogCapture log;
    // Started together: the unforced one waits for the forced one and finds its result current.
    QCoro::Task<bool> forced = controller->profileSync().syncSelectedProfile(true);
    QCoro::Task<bool> unforced = controller->profileSync().syncSelectedProfile(false);
    EXPECT_TRUE(runTask(std::move(forced)));
    EXPECT_TRUE(runTask(std::move(unforced)));
    // One entry for two successful calls: the second found the profile's date already synchronised
    // and wrote nothing. Had they run side by side, both would have written.
    EXPECT_EQ(log.matching("Synced: p.yaml").size(), 1);
}

TEST_F(ProfileSync, AnEditRightAfterASynchronisationIsReported) {
    // The runtime configuration is not the watched file: writing it must not hide the user's
    // next save of the profile.
    auto controller = h.makeController();
    // A precondition: the controller watches the selected profile from the start, so the edit
    // below can be noticed without any call from the test.
    ASSERT_EQ(h.watcher.currentPath(), profile());
    LogCapture log;
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    h.writeProfile("p.yaml",
                   "mixed-port: 0\nproxy-groups:\n  - {name: Edited, type: select, proxies: [DIRECT]}\n");
    // The watcher reports through the event loop at a time of its own, so the result is polled for
    // up to 5 s. Nothing here calls the controller directly.
    ASSERT_TRUE(test::waitUntil([&] { return TempDir::readFile(runtime()).contains("Edited"); }, 5s));
    EXPECT_EQ(log.matching("<INFO> [Config] Config changed externally").size(), 1);
    EXPECT_EQ(log.matching("<DEBUG> [Config] Config file changed: p.yaml").size(), 1);
}

// Positions count visible groups only: Third is the third in the file but gets 1, because Hidden
// takes no place. Providers keep the order of the document, with beta before alpha.
TEST_F(ProfileSync, PreloadsTheVisibleGroupsAndTheProviderOrder) {
    auto controller = h.makeController();
    LogCapture log;
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    ASSERT_EQ(controller->state().proxies().proxyGroups.size(), 2);
    EXPECT_EQ(controller->state().proxies().proxyGroups[0].name, "First");
    EXPECT_EQ(controller->state().proxies().proxyGroups[1].name, "Third");
    EXPECT_EQ(controller->profileSync().proxyGroupOrder(), (QHash<QString, int>{{"First", 0}, {"Third", 1}}));
    EXPECT_EQ(controller->profileSync().proxyProviderOrder(),
              (QHash<QString, int>{{"beta", 0}, {"alpha", 1}}));
    EXPECT_EQ(log.matching("<DEBUG> [Config] Preloaded 2 proxy groups").size(), 1);
}

// A profile that yields no visible group does not empty the list: the two groups of the earlier
// synchronisation stay published, while the synchronisation itself still succeeds.
TEST_F(ProfileSync, AProfileWithOnlyHiddenGroupsKeepsThePublishedGroups) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    h.writeProfile("p.yaml", "proxy-groups:\n  - {name: H, type: select, hidden: true, proxies: [DIRECT]}\n");
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_EQ(controller->state().proxies().proxyGroups.size(), 2);
}

// Two ways to have nothing to generate from: the selected file is gone, or nothing is selected.
// Both return false. In the first, the earlier file and the name it came from stay as they were.
TEST_F(ProfileSync, WithoutAUsableProfileNothingIsWritten) {
    auto controller = h.makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    const QByteArray before = TempDir::readFile(runtime());
    QFile::remove(profile());
    LogCapture log;
    EXPECT_FALSE(runTask(controller->profileSync().syncSelectedProfile(true)));
    EXPECT_EQ(log.matching("<DEBUG> [Config] Config unavailable: p.yaml").size(), 1);
    EXPECT_EQ(TempDir::readFile(runtime()), before);
    EXPECT_EQ(controller->profileSync().lastSyncedProfileName(), QString("p.yaml"));

    h.storeSelection(std::nullopt);
    // The controller made earlier still has its own selection in memory, so the stored change is
    // tried with a new one.
    auto unselected = h.makeController();
    EXPECT_FALSE(runTask(unselected->profileSync().syncSelectedProfile(true)));
}

TEST_F(ProfileSync, AnEditWhileTheCoreIsStoppedOnlyRewritesTheRuntimeConfiguration) {
    auto controller = h.makeController();
    h.writeProfile("p.yaml",
                   "mixed-port: 0\nproxy-groups:\n  - {name: Edited, type: select, proxies: [DIRECT]}\n");
    // The handler is called directly, so the test does not depend on when the watcher reports.
    runTask(controller->profileSync().handleConfigFileChanged());
    EXPECT_TRUE(TempDir::readFile(runtime()).contains("Edited"));
    // With the core stopped there is nothing to reload: the profile is neither validated nor
    // announced, only made ready for the next start.
    EXPECT_TRUE(h.validatedPaths.isEmpty());
    EXPECT_TRUE(h.notifications.sent.isEmpty());
    EXPECT_EQ(h.notifications.reloaded, 0);
}

TEST_F(ProfileSync, AnEditThatCannotBeSynchronisedIsNotified) {
    auto controller = h.makeController();
    // Removing the file makes the synchronisation fail. The handler returns nothing to its caller,
    // so the notification is how the user learns of it.
    QFile::remove(profile());
    runTask(controller->profileSync().handleConfigFileChanged());
    ASSERT_EQ(h.notifications.sent.size(), 1);
    EXPECT_EQ(h.notifications.sent[0].title, i18n::localized("notification.config.reload_failed.title"));
    EXPECT_EQ(h.notifications.sent[0].body, i18n::localized("notification.config.sync_failed"));
    EXPECT_EQ(h.notifications.sent[0].identifier, "config.reload_failed");
}

TEST_F(ProfileSync, AnEditWhileAProfileIsPendingRetriesThePendingOne) {
    h.writeProfile("next.yaml", "mixed-port: 0\n");
    // The hook stands in for the core's check of a profile. The text it returns is the reason for
    // the refusal, which has to reach both the log and the alert.
    h.validation = [](const QString&) { return std::optional<QString>("proxy 0: missing type"); };
    auto controller = h.makeController();
    controller->profileSync().setPendingSwitchConfigName("next.yaml");
    LogCapture log;
    runTask(controller->profileSync().handleConfigFileChanged());
    // Only the pending profile was checked, although p.yaml is the selected one.
    EXPECT_EQ(h.validatedPaths, QStringList{h.folder.profilePath("next.yaml")});
    EXPECT_EQ(log.matching("<ERROR> [Config] Pending config invalid: proxy 0: missing type").size(), 1);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0], configErrorAlert("proxy 0: missing type",
                                                  RefusedProfile{"next", h.folder.profilePath("next.yaml")}));
    // Still pending after the refusal, so that the next save gives it another try.
    EXPECT_EQ(controller->profileSync().pendingSwitchConfigName(), QString("next.yaml"));
    EXPECT_FALSE(QFileInfo::exists(runtime())); // the selected profile was not touched
}

// Once the check passes, the whole switch is completed in one go: the pending name is cleared, the
// selection changes in memory and on disk, the watcher moves to the new file, and that file is
// synchronised.
TEST_F(ProfileSync, APendingProfileThatBecameValidIsSelected) {
    h.writeProfile("next.yaml", "mixed-port: 0\n");
    auto controller = h.makeController();
    controller->profileSync().setPendingSwitchConfigName("next.yaml");
    runTask(controller->profileSync().retryPendingConfig());
    EXPECT_EQ(controller->profileSync().pendingSwitchConfigName(), std::nullopt);
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, QString("next.yaml"));
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, QString("next.yaml"));
    EXPECT_EQ(h.watcher.currentPath(), h.folder.profilePath("next.yaml"));
    EXPECT_EQ(controller->profileSync().lastSyncedProfileName(), QString("next.yaml"));
}

TEST_F(ProfileSync, CancellingTheConfigurationErrorAbandonsThePendingProfile) {
    h.writeProfile("next.yaml", "mixed-port: 0\n");
    auto controller = h.makeController();
    controller->profileSync().setPendingSwitchConfigName("next.yaml");
    // Moved by hand to the pending profile, where a failed switch would have the user editing, so
    // that its return to the selected profile can be seen.
    h.watcher.startWatching(h.folder.profilePath("next.yaml"));
    // Answers are button positions: 0 is Edit and 1 is Cancel, in the order of the button list
    // that the next test checks.
    h.shell.answers = {1};
    runTask(controller->coreSupervisor().showConfigErrorAlert("bad", std::nullopt));
    EXPECT_EQ(controller->profileSync().pendingSwitchConfigName(), std::nullopt);
    EXPECT_EQ(h.watcher.currentPath(), profile());
    // Without a pending profile the button changes nothing.
    h.shell.answers = {1};
    runTask(controller->coreSupervisor().showConfigErrorAlert("bad", std::nullopt));
    EXPECT_EQ(h.watcher.currentPath(), profile());
}

TEST_F(ProfileSync, EditOpensTheGivenFileElseTheSelectedProfile) {
    auto controller = h.makeController();
    // One answer for each of the two alerts, both choosing Edit.
    h.shell.answers = {0, 0};
    runTask(controller->coreSupervisor().showConfigErrorAlert("bad", QString("/elsewhere/other.yaml")));
    runTask(controller->coreSupervisor().showConfigErrorAlert("bad", std::nullopt));
    // In call order: the path that was passed wins, and without one the selected profile is
    // opened.
    EXPECT_EQ(h.shell.openedFiles, QStringList({"/elsewhere/other.yaml", profile()}));
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("config.error.title"));
    EXPECT_EQ(h.shell.alerts[0].buttons,
              QStringList({i18n::localized("config.error.edit"), i18n::localized("config.error.cancel")}));
}

TEST_F(ProfileSync, EditWithoutAnyProfileOpensNothing) {
    h.storeSelection(std::nullopt);
    auto controller = h.makeController();
    h.shell.answers = {0};
    runTask(controller->coreSupervisor().showConfigErrorAlert("bad", std::nullopt));
    EXPECT_TRUE(h.shell.openedFiles.isEmpty());
}

// The subscription has to go along with its file; otherwise it would remain as an entry without a
// profile. It is therefore recorded in both places, the subscription store and the stored
// configuration, and has to vanish from both.
TEST_F(ProfileSync, ADeletedSubscriptionProfileDropsItsSubscriptionBeforeTheAlert) {
    profiles::SubscriptionInfo info;
    info.id = QUuid::createUuid();
    info.name = "Work";
    info.url = "https://sub.example/a";
    info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
    h.subscriptionStore.subscriptions().append(info);
    h.subscriptionStore.saveSubscriptions();
    h.writeProfile(info.profileFileName, "mixed-port: 0\n");
    profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(h.folder);
    configuration.selectedConfigName = info.profileFileName;
    configuration.profileSources.insert(info.profileFileName, profiles::ProfileSource::subscription(info.id));
    configuration.subscriptions = {info};
    h.configurationStore.save(configuration);
    auto controller = h.makeController();
    // Removed only after the controller was made, so that it started with the profile present and
    // selected.
    QFile::remove(h.folder.profilePath(info.profileFileName));
    h.shell.answers = {1};
    LogCapture log;
    runTask(controller->profileSync().handleConfigFileDeleted());
    EXPECT_EQ(log.matching("<WARN> [Config] Config deleted: " + info.profileFileName).size(), 1);
    EXPECT_TRUE(h.subscriptionStore.subscriptions().isEmpty());
    const auto stored = h.configurationStore.load();
    EXPECT_TRUE(stored->subscriptions.isEmpty());
    EXPECT_FALSE(stored->profileSources.contains(info.profileFileName));
    // The selection is left alone even though its file is gone; only the subscription and the
    // source entry are dropped.
    EXPECT_EQ(stored->selectedConfigName, info.profileFileName);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0].informativeText,
              i18n::localized("config.deleted.message").arg(info.profileFileName));
    // The second button, chosen by the answer 1, ends the app; the first brings back the starter
    // profile, as a later test shows.
    EXPECT_EQ(h.shell.terminations, 1);
}

// Many editors save by putting a new file in the old one's place, which a watcher can report as a
// deletion. The handler looks whether the file exists, and here it does, so no alert appears.
TEST_F(ProfileSync, AProfileReplacedByAnEditorIsNotTreatedAsDeleted) {
    auto controller = h.makeController();
    runTask(controller->profileSync().handleConfigFileDeleted());
    EXPECT_TRUE(h.shell.alerts.isEmpty());
}

TEST_F(ProfileSync, TheDeletedAlertCanBringBackTheStarterProfile) {
    h.installStarterProfile("mixed-port: 0\n# starter\n");
    auto controller = h.makeController();
    QFile::remove(profile());
    // The first button: the starter profile is copied into the profiles folder and the app keeps
    // running.
    h.shell.answers = {0};
    runTask(controller->profileSync().handleConfigFileDeleted());
    EXPECT_EQ(TempDir::readFile(h.folder.profilePath("default.yaml")), "mixed-port: 0\n# starter\n");
    EXPECT_EQ(h.shell.terminations, 0);
}

// Whether the profile declares providers is read from its bytes as the text's case-blind search
// reads it, wherever the word stands.
TEST(ProfilePreloadOf, FindsProvidersInAnyLetterCaseAnywhere) {
    // The accepted cases include a comment and a longer word, since this is a search for text and
    // not for a YAML key. The last one needs its length spelled out, because construction from the
    // pointer alone would stop at the zero byte after "pr"; 16 counts its 15 characters and the
    // literal's closing zero.
    const struct {
        QByteArray profile;
        bool declares;
    } cases[] = {
        {"proxy-providers:\n  a: {type: file, path: ./a.yaml}\n", true},
        {"mixed-port: 0\nPROXY-Providers: {}", true},
        {"# uses proxy-providers\n", true},
        {"rules: [a-b-c, x-proxy-providers-y]\n", true},
        {"proxy-providers", true},
        {"proxy-provider:\n", false}, // the byte scan lets it through; the text has no "providers"
        {"proxy_providers:\n", false},
        {"proxy-provide", false},
        {"--------------", false},
        {"proxy providers: -\n", false},
        {"", false},
        {QByteArray("pr\0xy-providers", 16), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        EXPECT_EQ(profilePreloadOf(c.profile, {}).declaresProviders, c.declares);
    }
    const ProfilePreload preload = profilePreloadOf(kThreeGroups, {});
    EXPECT_TRUE(preload.declaresProviders);
    // The names come in document order, which the order of providers shown to the user is built
    // from.
    EXPECT_EQ(preload.providers, (QStringList{"beta", "alpha"}));
}

TEST(StarterProfile, OnAFirstLaunchItsEditsArePickedUp) {
    ControllerHarness h; // an empty data folder: nothing selected, nothing stored
    h.installStarterProfile("mixed-port: 0\n");
    auto controller = h.makeController();
    // With nothing selected there is no file to watch, so the watch has to be started later, by
    // the launch itself.
    EXPECT_FALSE(h.watcher.isWatching());
    LogCapture log;
    // The launch: the starter profile is copied and selected, then synchronised.
    controller->profileSync().injectDefaultConfigIfNeeded();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(false)));
    EXPECT_EQ(h.watcher.currentPath(), h.folder.profilePath("default.yaml"));

    h.writeProfile("default.yaml",
                   "mixed-port: 0\nproxy-groups:\n  - {name: Mine, type: select, proxies: [DIRECT]}\n");
    // The edit reaches the runtime configuration only through the watcher, so this waits for it
    // instead of calling the handler.
    ASSERT_TRUE(test::waitUntil(
        [&] { return TempDir::readFile(h.folder.runtimeConfigPath()).contains("Mine"); }, 5s));
    EXPECT_EQ(log.matching("<DEBUG> [Config] Config file changed: default.yaml").size(), 1);
}

TEST(StarterProfile, IsCopiedWhenMissingAndSelectedOnlyWithoutASelection) {
    ControllerHarness h;
    h.installStarterProfile("mixed-port: 0\n");
    auto controller = h.makeController();
    LogCapture log;
    controller->profileSync().injectDefaultConfigIfNeeded();
    EXPECT_TRUE(QFileInfo::exists(h.folder.profilePath("default.yaml")));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, QString("default.yaml"));
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, QString("default.yaml"));
    EXPECT_EQ(log.matching("<DEBUG> [Config] Injected default config").size(), 1);
    EXPECT_EQ(log.matching("<DEBUG> [Config] Auto-selected default.yaml").size(), 1);

    // The second half uses a data folder of its own. Its selection names a file that does not
    // exist, and it is still kept: the starter profile is copied but does not replace a choice
    // already made.
    ControllerHarness other;
    other.installStarterProfile("mixed-port: 0\n");
    other.storeSelection("gone.yaml");
    auto keeps = other.makeController();
    keeps->profileSync().injectDefaultConfigIfNeeded();
    EXPECT_TRUE(QFileInfo::exists(other.folder.profilePath("default.yaml")));
    EXPECT_EQ(keeps->state().profile().configuration.selectedConfigName, QString("gone.yaml"));
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct DisplayNameCase {
    const char* name;
    QString fileName;
    QString displayName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failure would print the parameter's raw bytes.
void PrintTo(const DisplayNameCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayName : public ::testing::TestWithParam<DisplayNameCase> {};

// The extension is removed wherever it occurs, not just at the end: "x.yaml.bak" gives "x.bak" and
// "a.yaml.yaml" gives "a". The match is case-sensitive, so "B.YAML" stays whole.
TEST_P(DisplayName, OfALocalFileDropsEveryYamlExtension) {
    ControllerHarness h;
    auto controller = h.makeController();
    EXPECT_EQ(controller->profileSync().profileDisplayName(GetParam().fileName), GetParam().displayName);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DisplayName,
                         ::testing::Values(DisplayNameCase{"yml", "work.yml", "work"},
                                           DisplayNameCase{"inside", "x.yaml.bak", "x.bak"},
                                           DisplayNameCase{"twice", "a.yaml.yaml", "a"},
                                           DisplayNameCase{"caseKept", "B.YAML", "B.YAML"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DisplayNameOfSubscription, IsTheSubscriptionName) {
    ControllerHarness h;
    profiles::SubscriptionInfo info;
    info.id = QUuid::createUuid();
    info.name = "Home";
    info.url = "https://sub.example/h";
    info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
    // Added in memory and not saved: the display name is looked up in the live store.
    h.subscriptionStore.subscriptions().append(info);
    profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(h.folder);
    configuration.profileSources.insert(info.profileFileName, profiles::ProfileSource::subscription(info.id));
    // A source whose id belongs to no subscription. There is no name to show, so the file name
    // without its extension is used, as for a local profile.
    configuration.profileSources.insert("lost.yaml",
                                        profiles::ProfileSource::subscription(QUuid::createUuid()));
    h.configurationStore.save(configuration);
    auto controller = h.makeController();
    EXPECT_EQ(controller->profileSync().profileDisplayName(info.profileFileName), "Home");
    EXPECT_EQ(controller->profileSync().profileDisplayName("lost.yaml"), "lost");
}

} // namespace
