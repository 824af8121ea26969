/*
 * Tests the registry that ties shortcut names, key combinations and actions to a backend, and the
 * store that keeps combinations in a settings file. Registry tests use a recording backend and a
 * store in memory. Definitions and new combinations are gathered until the event loop runs, so
 * settle() has to come before a check of what was bound, while key releases reach their actions
 * directly. Store tests write real files in a temporary directory and reopen them to see what was
 * kept.
 */
#include "platform/shortcuts/GlobalShortcutRegistry.h"
#include "common/files/AtomicFile.h"
#include "tests/platform/shortcuts/FakeShortcutBackend.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::platform;
using tarnwick::test::FakeShortcutBackend;
using tarnwick::test::TempDir;

namespace {

struct RegistryTest : ::testing::Test {
    std::shared_ptr<MemoryShortcutStore> store = std::make_shared<MemoryShortcutStore>();
    // The registry takes ownership through the unique_ptr below; this plain pointer only lets the
    // tests reach the backend, and is valid as long as the registry keeps it.
    FakeShortcutBackend* backend = new FakeShortcutBackend;
    GlobalShortcutRegistry registry{std::unique_ptr<ShortcutBackend>(backend), store};

    // Runs the zero-time bind timer.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

// Three calls name two shortcuts, with "a" given twice, and must end in one bind with two entries.
// onKeyUp defines its name as well as setting the action.
TEST_F(RegistryTest, DefinitionsAtLaunchBecomeOneBindWithoutCombinations) {
    int runs = 0;
    registry.defineShortcut("a");
    registry.onKeyUp("b", [&] { ++runs; });
    registry.defineShortcut("a");
    settle();
    EXPECT_EQ(backend->bindCalls, 1);
    ASSERT_EQ(backend->lastBindings.size(), 2);
    EXPECT_EQ(backend->lastBindings[0].name, "a");
    EXPECT_TRUE(backend->lastBindings[0].combination.isEmpty());
    EXPECT_EQ(registry.names(), (QStringList{"a", "b"}));
    EXPECT_EQ(runs, 0);
}

TEST_F(RegistryTest, ReleaseRunsTheActionOfThatNameOnly) {
    QStringList ran;
    registry.onKeyUp("a", [&] { ran << "a"; });
    registry.onKeyUp("b", [&] { ran << "b"; });
    backend->release("b");
    // A name without a definition must be passed over quietly; `ran` below holds only the two
    // releases of "b".
    backend->release("unknown");
    backend->release("b");
    EXPECT_EQ(ran, (QStringList{"b", "b"}));

    registry.onKeyUp("b", [&] { ran << "b2"; }); // replaces the earlier action
    backend->release("b");
    EXPECT_EQ(ran.last(), "b2");
}

TEST_F(RegistryTest, RecordingACombinationStoresItAndBindsAgain) {
    registry.defineShortcut("a");
    settle();
    const QKeySequence combination(Qt::ControlModifier | Qt::AltModifier | Qt::Key_P);
    registry.setCombination("a", combination);
    // An undefined name must be neither bound nor stored, as the single binding and the empty load
    // below show.
    registry.setCombination("undefined", combination);
    settle();
    // One bind came from the definition and one from the pair of setCombination calls.
    EXPECT_EQ(backend->bindCalls, 2);
    ASSERT_EQ(backend->lastBindings.size(), 1);
    EXPECT_EQ(backend->lastBindings[0].combination, combination);
    EXPECT_EQ(registry.combination("a"), combination);
    EXPECT_TRUE(store->load("undefined").isEmpty());

    // An empty combination clears the keys but keeps the definition, so the binding is still in
    // the list.
    registry.setCombination("a", {});
    settle();
    EXPECT_TRUE(backend->lastBindings[0].combination.isEmpty());
}

// While a recorder has the keyboard, the grabs are let go and nothing that still arrives runs; the
// grabs come back only when the last suspension ends.
TEST_F(RegistryTest, SuspendedGrabsRunNoActionUntilTheLastResume) {
    const QKeySequence keys("Ctrl+Alt+D");
    int runs = 0;
    registry.onKeyUp("direct", [&] { ++runs; });
    registry.defineShortcut("rule");
    registry.setCombination("direct", keys);
    settle();

    registry.suspendGrabs();
    // Suspensions are counted: after two of them, a single resume leaves one in force.
    registry.suspendGrabs();
    EXPECT_TRUE(backend->grabsSuspended);
    EXPECT_FALSE(backend->press(keys));
    // The fake's release() ignores its own suspended flag, so it is the registry that has to hold
    // the action back.
    backend->release("direct"); // a release the desktop still delivers
    registry.resumeGrabs();
    EXPECT_TRUE(backend->grabsSuspended);
    backend->release("direct");
    EXPECT_EQ(runs, 0);

    registry.resumeGrabs();
    // The count must stop at zero. If it fell to -1, the suspendGrabs() below would only bring it
    // back to 0 and the grabs would stay active.
    registry.resumeGrabs(); // one too many changes nothing
    EXPECT_FALSE(backend->grabsSuspended);
    EXPECT_TRUE(backend->press(keys));
    EXPECT_EQ(runs, 1);
    registry.suspendGrabs();
    EXPECT_TRUE(backend->grabsSuspended);
}

TEST_F(RegistryTest, NamesTheHolderOfACombination) {
    registry.defineShortcut("direct");
    registry.defineShortcut("rule");
    registry.setCombination("direct", QKeySequence("Ctrl+Alt+D"));
    EXPECT_EQ(registry.holderOf(QKeySequence("Ctrl+Alt+D")), "direct");
    // The second argument names a shortcut to leave out of the search: leaving out "rule" still
    // finds "direct", while leaving out "direct" finds nobody.
    EXPECT_EQ(registry.holderOf(QKeySequence("Ctrl+Alt+D"), "rule"), "direct");
    EXPECT_EQ(registry.holderOf(QKeySequence("Ctrl+Alt+D"), "direct"), "");
    EXPECT_EQ(registry.holderOf(QKeySequence("Ctrl+Alt+R")), "");
    // "rule" is defined without a combination, so a plain comparison would name it as the holder
    // of the empty one.
    EXPECT_EQ(registry.holderOf(QKeySequence()), "");
}

TEST_F(RegistryTest, ReportsAvailabilityAndBindingProblems) {
    QSignalSpy availability(&registry, &GlobalShortcutRegistry::availabilityChanged);
    QSignalSpy problems(&registry, &GlobalShortcutRegistry::problem);
    EXPECT_EQ(registry.availability(), ShortcutAvailability::available);
    Q_EMIT backend->bindingFailed("a", "Ctrl+P is taken by another program");
    backend->becomeUnavailable("gone");
    EXPECT_EQ(availability.size(), 1);
    EXPECT_EQ(registry.availability(), ShortcutAvailability::unavailable);
    EXPECT_EQ(availabilityText(registry.availability()), "unavailable");
    EXPECT_EQ(registry.unavailableReason(), "gone");
    ASSERT_EQ(problems.size(), 1);
    // The registry joins the backend's two arguments, name and reason, into one text.
    EXPECT_EQ(problems.first().first().toString(), "a: Ctrl+P is taken by another program");
}

TEST(SettingsShortcutStore, KeepsCombinationsUnderTheIdentifierAndIgnoresDamagedEntries) {
    TempDir tmp;
    const QString ini = tmp.filePath("shortcuts.ini");
    {
        SettingsShortcutStore store(ini);
        store.save("shortcut.modeRule", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R));
        store.save("shortcut.modeGlobal", QKeySequence(Qt::ControlModifier | Qt::Key_G));
        // Saving an empty combination removes the entry; the raw read below finds no key at all.
        store.save("shortcut.modeGlobal", {});
    }
    {
        // The store above has gone out of scope, so this reads what really reached the file, in
        // the portable "Ctrl+Shift+R" form.
        QSettings raw(ini, QSettings::IniFormat);
        EXPECT_EQ(raw.value("shortcut.modeRule").toString(), "Ctrl+Shift+R");
        EXPECT_FALSE(raw.contains("shortcut.modeGlobal"));
        // Three kinds of damage: two combinations in a row, which QKeySequence itself accepts, a
        // text of 500 characters, and words that are no key. Each must load as empty.
        raw.setValue("shortcut.openMenu", "Ctrl+A, Ctrl+B");
        raw.setValue("shortcut.openDashboard", QString(500, 'x'));
        raw.setValue("shortcut.copyProxyCommand", "not a key at all");
    }
    SettingsShortcutStore store(ini);
    // A good entry must still load although damaged ones stand beside it.
    EXPECT_EQ(store.load("shortcut.modeRule"),
              QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R));
    for (const char* name : {"shortcut.modeGlobal", "shortcut.openMenu", "shortcut.openDashboard",
                             "shortcut.copyProxyCommand", "shortcut.missing"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(store.load(name).isEmpty());
    }
}

// The combinations live in the app's preferences file beside its other settings (the control
// secret among them): a full disk while one is recorded leaves that file as it was.
TEST(SettingsShortcutStore, AFailedSaveLeavesThePreferencesFileAsItWas) {
    TempDir tmp;
    const QString ini = tmp.filePath("tarnwick/Tarnwick.conf");
    {
        SettingsShortcutStore store(ini);
        store.save("shortcut.modeRule", QKeySequence(Qt::ControlModifier | Qt::Key_R));
    }
    const QByteArray before = TempDir::readFile(ini);
    // Makes sure there is a saved entry to lose; without it, the comparison at the end could pass
    // on two empty reads.
    ASSERT_TRUE(before.contains("Ctrl+R")) << before.toStdString();
    {
        SettingsShortcutStore store(ini);
        // Declared after the store, so it is destroyed first. A store that held the failed value
        // back and wrote it on destruction would then get it into the file, and the comparison
        // below would notice.
        tarnwick::files::ScopedWriteFault fullDisk;
        store.save("shortcut.modeGlobal", QKeySequence(Qt::ControlModifier | Qt::Key_G));
    }
    EXPECT_EQ(TempDir::readFile(ini), before);
    // An ordinary leftover from the failed write would show up here as a second file.
    EXPECT_EQ(QDir(tmp.filePath("tarnwick")).entryList(QDir::Files), QStringList{"Tarnwick.conf"});
}
