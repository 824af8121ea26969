/*
 * Covers the desktop file that starts the program at login: its text, the status read back from
 * it, and the writing and removal of the file and its folder. An entry is built from a folder and
 * a program path. Registering writes the file there, the status is read from whatever the file
 * then holds, and unregistering takes the file away again. Files live in a temporary folder made
 * anew for each case, so no real login settings are touched.
 */
#include "platform/autostart/AutostartEntry.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::test::TempDir;

TEST(AutostartEntryText, QuotesTheProgramPathAsDesktopEntriesRequire) {
    // Two escapes apply in turn. Quoting puts a backslash before a dollar sign, quote, backquote
    // or backslash, and the string value then doubles each backslash. So $ ends up with two
    // backslashes before it, and a single backslash becomes four. A percent sign is doubled
    // because it would otherwise start a field code.
    const struct {
        const char* name;
        QString path;
        QString execLine;
    } cases[] = {
        {"plain", "/usr/bin/Tarnwick", R"(Exec="/usr/bin/Tarnwick")"},
        {"space", "/opt/My Apps/Tarnwick", R"(Exec="/opt/My Apps/Tarnwick")"},
        {"dollar and quote", R"(/opt/$x"y/Tarnwick)", R"(Exec="/opt/\\$x\\"y/Tarnwick")"},
        {"backquote", "/opt/a`b/Tarnwick", R"(Exec="/opt/a\\`b/Tarnwick")"},
        {"backslash", R"(/opt/a\b/Tarnwick)", R"(Exec="/opt/a\\\\b/Tarnwick")"},
        {"percent", "/opt/100%/Tarnwick", R"(Exec="/opt/100%%/Tarnwick")"},
        {"semicolon stays inside the quotes", "/opt/a;rm -rf ~/Tarnwick",
         R"(Exec="/opt/a;rm -rf ~/Tarnwick")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(AutostartEntry::desktopEntry(c.path));
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        // The line breaks on both sides make this match the whole line, so extra text after the
        // path would fail.
        EXPECT_TRUE(text.contains("\n" + c.execLine + "\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nType=Application\n"));
    }
    // Line breaks, tabs and an empty path are refused rather than escaped. A raw line break would
    // end the Exec line and let the rest of the path be read as another line of the entry.
    for (const QString& bad : {QString("/opt/a\nb"), QString("/opt/a\tb"), QString()}) {
        // Caught by hand because the error's category is checked, not just its type.
        try {
            AutostartEntry::desktopEntry(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const AutostartError& e) {
            EXPECT_EQ(e.category(), ErrorCategory::BadInput);
        }
    }
}

TEST(AutostartEntryStatus, ReadsWhetherTheDesktopWillStartTheEntry) {
    // A missing file and an unusable one are told apart: notRegistered against notFound. An entry
    // the user has switched off, by either key, is requiresApproval. Only keys in the main group
    // count, so Hidden=true under an action changes nothing.
    const struct {
        const char* name;
        const char* contents; // nullptr: no file
        AutostartStatus expected;
    } cases[] = {
        {"no file", nullptr, AutostartStatus::notRegistered},
        {"our entry", "[Desktop Entry]\nType=Application\nExec=\"/x\"\n", AutostartStatus::enabled},
        {"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", AutostartStatus::requiresApproval},
        {"turned off in GNOME", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n",
         AutostartStatus::requiresApproval},
        {"hidden false", "[Desktop Entry]\nExec=/x\nHidden=false\n", AutostartStatus::enabled},
        {"hidden in another group", "[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n",
         AutostartStatus::enabled},
        {"not a desktop entry", "garbage", AutostartStatus::notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const AutostartEntry entry(tmp.filePath("autostart"), "/usr/bin/Tarnwick");
        if (c.contents)
            TempDir::writeFile(entry.filePath(), c.contents);
        EXPECT_EQ(entry.status(), c.expected);
    }
}

TEST(AutostartEntryFile, RegisterWritesAndUnregisterRemovesTheFile) {
    TempDir tmp;
    // Neither level of this folder exists yet, so registering has to create both.
    const AutostartEntry entry(tmp.filePath("config/autostart"), "/usr/bin/Tarnwick");
    EXPECT_EQ(entry.filePath(), tmp.filePath("config/autostart/tarnwick.desktop"));

    entry.registerEntry();
    // The second argument asks for the line that marks the folder as made for the entry, which is
    // the case here.
    EXPECT_EQ(TempDir::readFile(entry.filePath()), AutostartEntry::desktopEntry("/usr/bin/Tarnwick", true));
    EXPECT_EQ(entry.status(), AutostartStatus::enabled);

    entry.unregisterEntry();
    EXPECT_FALSE(QFile::exists(entry.filePath()));
    EXPECT_EQ(entry.status(), AutostartStatus::notRegistered);
    // Removing an entry that is already gone is not an error.
    EXPECT_NO_THROW(entry.unregisterEntry());

    // A plain file where the folder should be.
    TempDir::writeFile(tmp.filePath("blocked"), "");
    const AutostartEntry blocked(tmp.filePath("blocked"), "/usr/bin/Tarnwick");
    EXPECT_THROW(blocked.registerEntry(), AutostartError);
}

// The autostart folder goes with the entry only when it was made for it and nothing else is in
// it; a folder that was there before stays, whatever the entry was rewritten to.
TEST(AutostartEntryFile, TheFolderMadeForTheEntryGoesWithItWhenEmpty) {
    struct Case {
        const char* name;
        bool folderBefore;
        bool otherEntry;
        bool folderAfter;
    };
    const Case cases[] = {
        {"made for the entry", false, false, false},
        {"made for it, another program's entry since", false, true, true},
        {"there before", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const QString folder = tmp.filePath("config/autostart");
        if (c.folderBefore)
            QDir().mkpath(folder);
        const AutostartEntry entry(folder, "/usr/bin/Tarnwick");
        entry.registerEntry();
        // Added between the two registrations, so the folder is no longer empty when the entry is
        // removed.
        if (c.otherEntry)
            TempDir::writeFile(folder + "/other.desktop", "[Desktop Entry]\n");
        // Turned off in the desktop's settings, then on again from the app: rewritten.
        entry.registerEntry();
        // The second registration finds the folder present in every case, so the mark must be
        // carried over from the file being replaced. If it were lost, removal would leave behind a
        // folder that was made for the entry.
        EXPECT_EQ(TempDir::readFile(entry.filePath()).contains(AutostartEntry::kMadeFolderLine),
                  !c.folderBefore);
        EXPECT_EQ(entry.status(), AutostartStatus::enabled);
        entry.unregisterEntry();
        EXPECT_FALSE(QFile::exists(entry.filePath()));
        EXPECT_EQ(QFileInfo(folder).isDir(), c.folderAfter);
        // Removal goes up one level at most: the parent stays even when registering created it.
        EXPECT_TRUE(QFileInfo(tmp.filePath("config")).isDir());
    }
}

TEST(AutostartEntryFile, DefaultFolderFollowsXdgConfigHome) {
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(AutostartEntry::defaultFolder(), "/somewhere/config/autostart");
    // A relative value is ignored, as if the variable were unset, and the default under the home
    // folder applies.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_TRUE(AutostartEntry::defaultFolder().endsWith("/.config/autostart"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(AutostartEntry::defaultFolder().endsWith("/.config/autostart"));
    // The environment belongs to the whole process, so the earlier value is put back for later
    // tests. An empty one is left unset.
    if (!old.isEmpty())
        qputenv("XDG_CONFIG_HOME", old);
}
