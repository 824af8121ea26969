// Listing, importing, deleting and renaming profiles; adding, updating and deleting
// subscriptions; the restart after an update of the selected subscription.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "common/files/AtomicFile.h"
#include "menubar/controller/operations/ProfileOperations.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "tests/support/ScopedLanguage.h"

#include <QDir>
#include <QFileInfo>

using namespace tarnwick;
using namespace tarnwick::test;
using controller::ProfileOperations;
using profiles::ProfileSource;
using profiles::SubscriptionError;

namespace {

// Runs the profile and subscription operations against real files, a local HTTP server and a fake
// core, then checks what they leave behind: files, the stored configuration, log lines, notices
// and the ordered list in events. A test first seeds its state, mostly through writeProfile,
// storeSubscription and givenConfiguration, and then calls the operation. Imports, additions and
// updates are tasks that runTask drives to their end, while deleting and renaming return directly.
// Some effects arrive later through the event loop, so they are awaited with waitUntil before they
// are checked.
constexpr const char* kSubscriptionProfile =
    "mixed-port: 7890\n"
    "proxies:\n"
    "  - {name: hk-01, type: ss, server: hk.example, port: 8388, cipher: "
    "aes-128-gcm, password: x}\n"
    "rules:\n"
    "  - MATCH,hk-01\n";

class ProfileOps : public OperationsTest {
protected:
    ProfileOperations& profileOps() { return ops->profileOperations; }

    // Puts a subscription in place as if it had been added earlier: its profile file, its record
    // in the store, and the same record and source in the configuration. The store and the
    // configuration have to agree, because the tests compare one with the other. The new
    // subscription is not selected; a test that needs that sets selectedConfigName itself.
    profiles::SubscriptionInfo storeSubscription(const QString& name) {
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = name;
        // The name doubles as the server path, so serveProfile("/Work") answers for the
        // subscription named Work.
        info.url = http.url("/" + name);
        info.updateInterval = 3600;
        // Built from the id, not from the name, so the id has to be set first. As each call makes
        // a new id, the file name is known only at run time and tests take it from the returned
        // record.
        info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
        writeProfile(info.profileFileName, kSubscriptionProfile);
        subscriptionStore.subscriptions().append(info);
        subscriptionStore.saveSubscriptions();
        // Copies the store's whole list, so it has to come after the append; a second call then
        // keeps the earlier subscription as well.
        givenConfiguration(
            [&](profiles::ClashConfiguration& c) { c.subscriptions = subscriptionStore.subscriptions(); });
        givenConfiguration([&](profiles::ClashConfiguration& c) {
            c.profileSources.insert(info.profileFileName, ProfileSource::subscription(info.id));
        });
        return info;
    }

    // Serves the same text that storeSubscription wrote, so an update gets a complete profile, and
    // a test that expects success does not depend on differing content.
    void serveProfile(const QByteArray& path) {
        http.setAnswer(path, LocalHttpServer::Answer{200, {}, kSubscriptionProfile});
    }

    // The refusal `f` threw; none when it threw none.
    template <typename F> std::optional<profiles::ProfileError> profileErrorOf(F f) {
        try {
            f();
        } catch (const profiles::ProfileError& e) {
            // Only this type is caught. Any other exception leaves the helper and fails the test,
            // so an empty result means that nothing was thrown.
            return e;
        }
        return std::nullopt;
    }

    // The same for SubscriptionError. Callers assert that the result is set before they read the
    // error's case or description.
    template <typename F> std::optional<SubscriptionError> subscriptionErrorOf(F f) {
        try {
            f();
        } catch (const SubscriptionError& e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(ProfileOps, TheListShowsEveryProfileWithItsNameAndSource) {
    EXPECT_TRUE(profileOps().availableConfigs().isEmpty());
    writeProfile("a.yml");
    // Not a YAML name, so it must not be listed: the two items expected below are a.yml and the
    // subscription's file.
    writeProfile("notes.txt");
    const auto sub = storeSubscription("Work");
    const QList<profiles::ConfigItem> items = profileOps().availableConfigs();
    ASSERT_EQ(items.size(), 2);
    // Looked up by file name, so the test does not depend on the order of the list.
    const auto local =
        std::find_if(items.begin(), items.end(), [](const auto& i) { return i.fileName == "a.yml"; });
    ASSERT_NE(local, items.end());
    // The shown name is the file name without its extension, "a" for "a.yml". This test sets no
    // source for the file, and it is listed as local.
    EXPECT_EQ(*local, (profiles::ConfigItem{"a.yml", "a", "a.yml", ProfileSource::local()}));
    const auto remote = std::find_if(items.begin(), items.end(),
                                     [&](const auto& i) { return i.fileName == sub.profileFileName; });
    ASSERT_NE(remote, items.end());
    EXPECT_EQ(remote->source, ProfileSource::subscription(sub.id));
}

TEST_F(ProfileOps, ImportingCopiesTheFileMarksItLocalAndSelectsIt) {
    TempDir::writeFile(tmp.filePath("downloads/mine.yaml"), "mixed-port: 1\n");
    // Without a target name the file keeps its own: downloads/mine.yaml becomes mine.yaml in the
    // profiles folder.
    EXPECT_TRUE(runTask(profileOps().importConfig(tmp.filePath("downloads/mine.yaml"), std::nullopt)));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("mine.yaml")), "mixed-port: 1\n");
    EXPECT_EQ(config().sourceOf("mine.yaml"), ProfileSource::local());
    // Selecting the imported profile leads to a start of the core. Waiting for that start ensures
    // that the switch has got that far before the selection is read.
    ASSERT_TRUE(waitUntil([&] { return count("startKernel") == 1; }));
    EXPECT_EQ(config().selectedConfigName, "mine.yaml");
}

// The replaced profile may hold edits: one generation of it stays as "<name>.bak", logged; an
// identical import keeps no copy, and the copy is never listed as a profile.
TEST_F(ProfileOps, ImportingUnderATargetNameReplacesThatFileAndKeepsTheOldOne) {
    writeProfile("target.yaml", "old: 1\n");
    // An older copy is already there, so the import has to overwrite it: the .bak file goes from
    // "older: 1" to "old: 1".
    TempDir::writeFile(folder.profilePath("target.yaml.bak"), "older: 1\n");
    TempDir::writeFile(tmp.filePath("in.yaml"), "new: 1\n");
    EXPECT_TRUE(runTask(profileOps().importConfig(tmp.filePath("in.yaml"), QString("target.yaml"))));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("target.yaml")), "new: 1\n");
    EXPECT_EQ(TempDir::readFile(folder.profilePath("target.yaml.bak")), "old: 1\n");
    EXPECT_EQ(
        log.matching("<INFO> [Config] Import replaced target.yaml, the old file kept as target.yaml.bak")
            .size(),
        1);
    EXPECT_FALSE(folder.listProfileFiles().contains("target.yaml.bak"));

    // The target now equals the source. If a copy were kept again, the .bak file would become
    // "new: 1" and the user's old text would be lost.
    EXPECT_TRUE(runTask(profileOps().importConfig(tmp.filePath("in.yaml"), QString("target.yaml"))));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("target.yaml.bak")), "old: 1\n") << "nothing to keep";
    // Still 1 after two imports, so the second one logged no replacement.
    EXPECT_EQ(log.matching("Import replaced").size(), 1);
}

// A full disk: neither the profile nor its kept copy is touched, and the import fails with a line.
TEST_F(ProfileOps, AnImportThatCannotBeWrittenKeepsTheProfile) {
    writeProfile("target.yaml", "old: 1\n");
    TempDir::writeFile(tmp.filePath("in.yaml"), "new: 1\n");
    {
        // Writes fail until the end of this block, so the files the test needs are written before
        // it.
        files::ScopedWriteFault fullDisk;
        const auto error = profileErrorOf(
            [&] { runTask(profileOps().importConfig(tmp.filePath("in.yaml"), QString("target.yaml"))); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->category(), ErrorCategory::Io);
        // The message names the target, which the user knows as the profile, and not the source
        // in.yaml.
        EXPECT_TRUE(error->text().startsWith("target.yaml could not be imported: "))
            << error->text().toStdString();
    }
    EXPECT_EQ(TempDir::readFile(folder.profilePath("target.yaml")), "old: 1\n");
    EXPECT_FALSE(QFileInfo::exists(folder.profilePath("target.yaml.bak")));
    EXPECT_EQ(log.matching("<ERROR> [Config] Import failed: ").size(), 1);
}

TEST_F(ProfileOps, ImportingAProfileThatIsAlreadyInPlaceLeavesItIntact) {
    writeProfile("here.yaml", "mine: 1\n");
    // Source and target are the same file here. That counts as success, not as a refusal: the file
    // is left alone, the task gives true and the profile is still selected.
    EXPECT_TRUE(runTask(profileOps().importConfig(folder.profilePath("here.yaml"), std::nullopt)));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("here.yaml")), "mine: 1\n");
    ASSERT_TRUE(waitUntil([&] { return config().selectedConfigName == QString("here.yaml"); }));
}

TEST_F(ProfileOps, ImportingReplacesASubscriptionsSourceWithLocal) {
    const auto sub = storeSubscription("Work");
    TempDir::writeFile(tmp.filePath("in.yaml"), "x: 1\n");
    // The target already has an entry that points to the subscription. The import has to overwrite
    // it, or the user's own file would go on being listed as the subscription's.
    EXPECT_TRUE(runTask(profileOps().importConfig(tmp.filePath("in.yaml"), sub.profileFileName)));
    EXPECT_EQ(config().sourceOf(sub.profileFileName), ProfileSource::local());
}

struct RefusedImport {
    const char* name;
    const char* source; // relative to the temporary folder
    // When empty, the source's own file name is used as the target and has to pass the same name
    // check.
    std::optional<QString> target;
    const char* logLine;
};

// ProfileOps is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ImportRefusal : public ProfileOps, public ::testing::WithParamInterface<RefusedImport> {};

TEST_P(ImportRefusal, RefusesWithALogLineAndChangesNothing) {
    // Every row gets all of these sources, so a row fails only for its own reason: in.yaml is a
    // good file with a bad target, in.txt has the wrong extension, and only absent.yaml does not
    // exist.
    TempDir::writeFile(tmp.filePath("in.yaml"), "x: 1\n");
    TempDir::writeFile(tmp.filePath("in.txt"), "x: 1\n");
    // A folder with a valid profile name passes the name check, so what refuses it is that it is
    // not a regular file.
    QDir().mkpath(tmp.filePath("folder.yaml"));
    const auto error = profileErrorOf(
        [&] { runTask(profileOps().importConfig(tmp.filePath(GetParam().source), GetParam().target)); });
    ASSERT_TRUE(error) << "the caller is told why";
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(log.matching(GetParam().logLine).size(), 1) << log.entries().join("\n").toStdString();
    // A refused import may not store, select or start anything.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(QDir(folder.profilesDirectory()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(tmp.filePath("data/x.yaml")));
}

// A bad name is logged as a warning that quotes the name. A source with a good name that cannot be
// copied is logged as an error, and only the start of that line is compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRefusal,
    ::testing::Values(
        RefusedImport{"ParentFolderInTarget", "in.yaml", QString("../x.yaml"),
                      "<WARN> [Config] Import refused, not a profile file name: ../x.yaml"},
        RefusedImport{"NotYaml", "in.txt", std::nullopt,
                      "<WARN> [Config] Import refused, not a profile file name: in.txt"},
        RefusedImport{"AFolder", "folder.yaml", std::nullopt, "<ERROR> [Config] Import failed: "},
        RefusedImport{"Missing", "absent.yaml", std::nullopt, "<ERROR> [Config] Import failed: "}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProfileOps, DeletingALocalProfileRemovesTheFileAndItsSource) {
    writeProfile("a.yaml");
    givenConfiguration(
        [&](profiles::ClashConfiguration& c) { c.profileSources.insert("a.yaml", ProfileSource::local()); });
    profileOps().deleteConfig("a.yaml");
    EXPECT_FALSE(QFile::exists(folder.profilePath("a.yaml")));
    EXPECT_FALSE(config().profileSources.contains("a.yaml"));
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Deleted config: a.yaml"));
    // Compared before the event loop runs again. The menu update is still queued at this point and
    // would otherwise be in the list too.
    EXPECT_EQ(events, QStringList({"store"}));
    ASSERT_TRUE(waitUntil([&] { return count("menu") == 1; })); // queued, not at once
}

TEST_F(ProfileOps, DeletingASubscriptionsProfileRemovesTheSubscriptionToo) {
    const auto sub = storeSubscription("Work");
    // The call names only the file, but the file belongs to a subscription. Record, source and
    // file have to go together, or a record would be left without its profile.
    profileOps().deleteConfig(sub.profileFileName);
    EXPECT_TRUE(subscriptionStore.subscriptions().isEmpty());
    EXPECT_TRUE(config().subscriptions.isEmpty());
    EXPECT_FALSE(config().profileSources.contains(sub.profileFileName));
    EXPECT_FALSE(QFile::exists(folder.profilePath(sub.profileFileName)));
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Deleted subscription: " + sub.profileFileName));
}

TEST_F(ProfileOps, RenamingTheSelectedProfileKeepsItSelectedAndWatched) {
    writeProfile("a.yaml", "a: 1\n");
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "a.yaml"; });
    EXPECT_TRUE(profileOps().renameConfig("a.yaml", "b.yaml"));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("b.yaml")), "a: 1\n");
    EXPECT_FALSE(QFile::exists(folder.profilePath("a.yaml")));
    EXPECT_EQ(config().selectedConfigName, "b.yaml");
    EXPECT_EQ(config().sourceOf("b.yaml"), ProfileSource::local());
    // The watcher has to follow the new name, or it would go on watching a path that no longer
    // exists and miss later edits.
    EXPECT_EQ(watcher.currentPath(), folder.profilePath("b.yaml"));
    EXPECT_EQ(events, QStringList({"store"})); // not re-synchronised here
    EXPECT_TRUE(log.contains("<INFO> [Config] Renamed config: a.yaml -> b.yaml"));
}

TEST_F(ProfileOps, RenamingToTheSameNameDoesNothing) {
    writeProfile("a.yaml", "a: 1\n");
    // Gives false instead of throwing. The target a.yaml exists, so equal names have to be
    // recognised before the check that refuses a name already taken.
    EXPECT_FALSE(profileOps().renameConfig("a.yaml", "a.yaml"));
    EXPECT_EQ(TempDir::readFile(folder.profilePath("a.yaml")), "a: 1\n");
    EXPECT_TRUE(events.isEmpty());
}

// Each refusal is logged once, in English, and thrown with the reason in the user's language, so
// the dashboard that asked can say it; nothing changes.
struct ProfileRefusalCase {
    const char* name;
    // The second argument is the file name of the subscription stored by the test, which a table
    // row cannot know in advance because its id is random. The other rows ignore it.
    std::function<void(ProfileOperations&, const QString& subscriptionProfile)> operation;
    const char* logLine;
    // "{sub}" stands for the subscription's file name and is filled in by the test before
    // comparing.
    const char* englishReason;
};

// GoogleTest finds this through the type's namespace, so it has to stay beside the struct. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const ProfileRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileRefusal : public ProfileOps, public ::testing::WithParamInterface<ProfileRefusalCase> {};

TEST_P(ProfileRefusal, IsLoggedOnceAndToldInTheUsersLanguage) {
    // A language other than English is needed here: only then does comparing the two texts show
    // that the log and the user get different ones.
    const ScopedLanguage chinese("zh-Hans");
    writeProfile("a.yaml", "a: 1\n");
    writeProfile("b.yaml", "b: 1\n");
    // A third profile is the selected one, so a.yaml and b.yaml are free for the rename rows and
    // no row is refused merely because its file is in use.
    writeProfile("in-use.yaml", "c: 1\n");
    const auto sub = storeSubscription("Work");
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "in-use.yaml"; });
    // Drops whatever the setup recorded, so an entry found at the end can only come from the
    // refused operation.
    events.clear();
    // Started after the setup, so the count of exactly one line covers the refused operation
    // alone.
    const LogCapture refusalLog;

    const auto error = profileErrorOf([&] { GetParam().operation(profileOps(), sub.profileFileName); });
    ASSERT_TRUE(error);
    const QString english = QString(GetParam().englishReason).replace("{sub}", sub.profileFileName);
    // The log text is complete and in English, while text() below is the translated one for the
    // user.
    EXPECT_EQ(QString::fromStdString(error->logText()), english);
    EXPECT_NE(error->text(), english) << "shown in Chinese";
    EXPECT_EQ(refusalLog.entries().size(), 1) << refusalLog.entries().join("\n").toStdString();
    EXPECT_EQ(refusalLog.matching(GetParam().logLine).size(), 1);
    // The contents are compared, not just the existence: in the row that renames a.yaml onto
    // b.yaml, both files have to keep their own text.
    EXPECT_EQ(TempDir::readFile(folder.profilePath("a.yaml")), "a: 1\n");
    EXPECT_EQ(TempDir::readFile(folder.profilePath("b.yaml")), "b: 1\n");
    EXPECT_TRUE(QFile::exists(folder.profilePath("in-use.yaml")));
    EXPECT_EQ(subscriptionStore.subscriptions().size(), 1);
    EXPECT_TRUE(events.isEmpty());
}

// Each row breaks one rule and keeps the others. ghost.yaml is a valid name with no file behind
// it, and the rows with a bad or taken target start from a.yaml, which exists. For
// DeleteAMissingFile the log line is compared only up to the colon, while the reason is compared
// in full, including the system's error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefusal,
    ::testing::Values(
        ProfileRefusalCase{"DeleteTheProfileInUse",
                           [](ProfileOperations& o, const QString&) { o.deleteConfig("in-use.yaml"); },
                           "<WARN> [Config] Delete refused, the profile in use: in-use.yaml",
                           "“in-use.yaml” is the profile in use. Switch to another profile first."},
        ProfileRefusalCase{"DeleteAMissingFile",
                           [](ProfileOperations& o, const QString&) { o.deleteConfig("ghost.yaml"); },
                           "<ERROR> [Config] Failed to delete config file: ",
                           "“ghost.yaml” could not be removed: No such file or directory"},
        ProfileRefusalCase{
            "DeleteOutsideTheFolder",
            [](ProfileOperations& o, const QString&) { o.deleteConfig("../data/app-settings.yaml"); },
            "<WARN> [Config] Delete refused, not a profile file name: ../data/app-settings.yaml",
            "not a profile file name: ../data/app-settings.yaml"},
        ProfileRefusalCase{"RenameASubscription",
                           [](ProfileOperations& o, const QString& sub) { o.renameConfig(sub, "c.yaml"); },
                           "<WARN> [Config] Cannot rename subscription config",
                           "“{sub}” belongs to a subscription: only local profiles can be renamed."},
        ProfileRefusalCase{
            "RenameAMissingFile",
            [](ProfileOperations& o, const QString&) { o.renameConfig("ghost.yaml", "c.yaml"); },
            "<ERROR> [Config] Source config not found: ghost.yaml", "“ghost.yaml” no longer exists."},
        ProfileRefusalCase{"RenameOntoAnotherProfile",
                           [](ProfileOperations& o, const QString&) { o.renameConfig("a.yaml", "b.yaml"); },
                           "<ERROR> [Config] Target config already exists: b.yaml",
                           "A profile named “b.yaml” already exists."},
        ProfileRefusalCase{
            "RenameOutsideTheFolder",
            [](ProfileOperations& o, const QString&) { o.renameConfig("a.yaml", "../c.yaml"); },
            "<WARN> [Config] Rename refused, not a profile file name: ../c.yaml",
            "not a profile file name: ../c.yaml"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProfileOps, AddingASubscriptionSelectsIt) {
    serveProfile("/sub");
    // True means added and also selected; the next test shows the false result, added but not
    // selected.
    EXPECT_TRUE(runTask(profileOps().addSubscription(http.url("/sub"), "Mine", 3600)));
    ASSERT_EQ(subscriptionStore.subscriptions().size(), 1);
    const auto info = subscriptionStore.subscriptions().first();
    EXPECT_EQ(config().subscriptions, subscriptionStore.subscriptions());
    EXPECT_EQ(config().sourceOf(info.profileFileName), ProfileSource::subscription(info.id));
    ASSERT_TRUE(waitUntil([&] { return config().selectedConfigName == info.profileFileName; }));
}

TEST_F(ProfileOps, AProfileChosenWhileASubscriptionDownloadsStaysSelected) {
    writeProfile("good.yaml");
    LocalHttpServer::Answer slow{200, {}, kSubscriptionProfile};
    // The server keeps the answer back until releaseHeld, which leaves the download open for as
    // long as the test needs.
    slow.holdUntilReleased = true;
    http.setAnswer("/slow", slow);
    // The task starts running at the call, not when it is awaited, so the request goes out while
    // the test carries on.
    QCoro::Task<bool> adding = profileOps().addSubscription(http.url("/slow"), "Slow", 3600);
    // Makes sure that the download is under way; a choice made before the request would not test
    // the overlap.
    ASSERT_TRUE(waitUntil([&] { return http.requestCount("/slow") == 1; }));
    // The user's later choice, made while the download still runs.
    ops->profileSwitcher.switchConfig("good.yaml");
    ASSERT_EQ(config().selectedConfigName, "good.yaml");

    http.releaseHeld();
    // The task is moved in because it can have only one owner. False tells the caller that the
    // subscription was stored but the user's later choice was kept.
    EXPECT_FALSE(runTask(std::move(adding)));
    ASSERT_EQ(subscriptionStore.subscriptions().size(), 1);
    const auto info = subscriptionStore.subscriptions().first();
    EXPECT_EQ(config().sourceOf(info.profileFileName), ProfileSource::subscription(info.id));
    // Not being selected may not cost the user the download: record, source and file are all
    // there.
    EXPECT_TRUE(QFileInfo::exists(folder.profilePath(info.profileFileName)));
    // Nothing switches back to the subscription afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(config().selectedConfigName, "good.yaml");
    EXPECT_EQ(log.matching("Subscription added, not selected").size(), 1);
}

TEST_F(ProfileOps, AddingAnAddressAlreadyStoredChangesNothing) {
    const auto sub = storeSubscription("Work");
    const auto before = config();
    // The address is what counts as a duplicate: the new name "Again" does not make it a different
    // subscription.
    EXPECT_THROW(runTask(profileOps().addSubscription(sub.url, "Again", 3600)), SubscriptionError);
    EXPECT_EQ(config(), before);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ProfileOps, UpdatingAnUnknownSubscriptionFails) {
    const auto error =
        subscriptionErrorOf([&] { runTask(profileOps().updateSubscription(QUuid::createUuid())); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), SubscriptionError::Case::subscriptionNotFound);
    // Not even the "updating" notice is posted, so the unknown id is noticed before the user is
    // told anything.
    EXPECT_TRUE(notices.posted.isEmpty());
}

TEST_F(ProfileOps, UpdatingAnotherSubscriptionDoesNotTouchTheCore) {
    const auto sub = storeSubscription("Work");
    serveProfile("/Work");
    // The core runs, so only the fact that this subscription is not selected can explain the
    // missing restart and the "not applied" notice.
    fakeCore.running = true;
    runTask(profileOps().updateSubscription(sub.id));
    EXPECT_EQ(notices.posted, QStringList({"updating: Work", "updated: Work (not applied)"}));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ProfileOps, UpdatingTheSelectedSubscriptionRestartsARunningCoreWithTheNewFile) {
    const auto sub = storeSubscription("Work");
    serveProfile("/Work");
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = sub.profileFileName; });
    fakeCore.running = true;
    runTask(profileOps().updateSubscription(sub.id));
    EXPECT_EQ(notices.posted, QStringList({"updating: Work", "updated: Work (applied)"}));
    // The order is part of the check: clearModDate comes before the restart.
    EXPECT_EQ(events, QStringList({"clearModDate", "restartKernel(validate)"}));
}

// Stopped, or ended by itself: nothing takes the new file until the core starts, and the notice
// says so.
TEST_F(ProfileOps, UpdatingTheSelectedSubscriptionWithTheCoreStoppedSaysItIsUsedAtTheStart) {
    const auto sub = storeSubscription("Work");
    serveProfile("/Work");
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = sub.profileFileName; });
    // fakeCore.running is left at its initial value, which is the difference from the test above:
    // the same update then causes no event at all.
    runTask(profileOps().updateSubscription(sub.id));
    EXPECT_EQ(notices.posted.last(), "updated: Work (at core start)");
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ProfileOps, AFailedUpdateIsNotifiedAndPassedOn) {
    const auto sub = storeSubscription("Work");
    http.setAnswer("/Work", LocalHttpServer::Answer{500, {}, "no"});
    // The failure reaches the user as a notice and the caller as an exception; neither replaces
    // the other.
    EXPECT_THROW(runTask(profileOps().updateSubscription(sub.id)), SubscriptionError);
    // The "updating" notice was already posted, so the failure has to follow it as the second one.
    ASSERT_EQ(notices.posted.size(), 2);
    EXPECT_TRUE(notices.posted.last().startsWith("update failed: Work | "));
}

TEST_F(ProfileOps, TheSelectedSubscriptionCannotBeDeleted) {
    const auto sub = storeSubscription("Work");
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = sub.profileFileName; });
    const auto error = subscriptionErrorOf([&] { profileOps().deleteSubscription(sub.id); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), SubscriptionError::Case::downloadFailed);
    EXPECT_TRUE(
        QString::fromStdString(error->description()).contains("The selected subscription cannot be deleted"));
    // The refusal comes before anything is removed: both the record and the file are still there.
    EXPECT_EQ(subscriptionStore.subscriptions().size(), 1);
    EXPECT_TRUE(QFile::exists(folder.profilePath(sub.profileFileName)));
}

TEST_F(ProfileOps, DeletingAnotherSubscriptionRemovesRecordFileAndSource) {
    const auto sub = storeSubscription("Work");
    // A second subscription shows that only the named one is taken out of the lists.
    const auto other = storeSubscription("Home");
    profileOps().deleteSubscription(sub.id);
    EXPECT_EQ(subscriptionStore.subscriptions(), QList<profiles::SubscriptionInfo>({other}));
    EXPECT_EQ(config().subscriptions, subscriptionStore.subscriptions());
    EXPECT_FALSE(config().profileSources.contains(sub.profileFileName));
    EXPECT_FALSE(QFile::exists(folder.profilePath(sub.profileFileName)));
    // Deleting the same id again is an error, not a silent success, because its record is gone.
    const auto error = subscriptionErrorOf([&] { profileOps().deleteSubscription(sub.id); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), SubscriptionError::Case::subscriptionNotFound);
}

TEST_F(ProfileOps, AnUpdateOfTheSelectedSubscriptionRestartsARunningCore) {
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "s.yaml"; });
    fakeCore.running = true;
    // An update of a profile that is not selected has to be ignored, and so does the next one,
    // whose value is a number instead of a file name. Only the third call names the selected
    // s.yaml.
    profileOps().handleSubscriptionDidUpdate({{"profileFileName", "other.yaml"}});
    profileOps().handleSubscriptionDidUpdate({{"profileFileName", 42}});
    profileOps().handleSubscriptionDidUpdate({{"profileFileName", "s.yaml"}});
    ASSERT_TRUE(waitUntil([&] { return count("restartKernel(validate)") == 1; }));
    // One refresh and one restart for three calls, so the first two left nothing behind. The usage
    // is refreshed before the core restarts.
    EXPECT_EQ(events, QStringList({"refreshSubscriptionTrafficInfo", "restartKernel(validate)"}));
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Subscription updated, reloading"));
}

// An update saved before the launch read it (the update at launch): the core runs it already.
TEST_F(ProfileOps, AnUpdateTheRunningCoreWasLaunchedWithDoesNotRestartIt) {
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "s.yaml"; });
    fakeCore.running = true;
    // Makes the fake report that the running core already has this file.
    fakeProfiles.inPlace = true;
    profileOps().handleSubscriptionDidUpdate({{"profileFileName", "s.yaml"}});
    // Waits for the log line because there is no restart to wait for. Checking the events earlier
    // could pass before the decision had been made.
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("<DEBUG> [Config] Subscription updated, the core runs it already"); }));
    EXPECT_EQ(events, QStringList({"refreshSubscriptionTrafficInfo"}));
}

TEST_F(ProfileOps, AnUpdateOfTheSelectedSubscriptionWithTheCoreStoppedOnlyRefreshesTheUsage) {
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "s.yaml"; });
    profileOps().handleSubscriptionDidUpdate({{"profileFileName", "s.yaml"}});
    // The refresh comes through the event loop. The core is left stopped here, so it has to be the
    // only event.
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList({"refreshSubscriptionTrafficInfo"}));
}

} // namespace
