/*
 * Checks how DataFolder turns one root folder into paths, which calls create folders on the way,
 * and how the port in the runtime configuration is read. Each test starts with a root that does
 * not exist yet; it appears when a call or writeFile makes it. The port tests write the file at
 * runtimeConfigPath and read it back through runtimeMixedPort. rememberRuntimeMixedPort adds a
 * record tied to that file, which answers instead of the file until the file changes.
 */
#include "menubar/profiles/DataFolder.h"
#include "common/files/AtomicFile.h"
#include "menubar/profiles/ProfileError.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace tarnwick::profiles;
using tarnwick::test::TempDir;

namespace {

// tmp is declared first because folder is built from its path. data() puts the expected paths
// together itself, so they do not depend on the class under test.
struct DataFolderFixture : ::testing::Test {
    TempDir tmp;
    DataFolder folder{tmp.filePath("data")};

    QString data(const QString& relative) const { return tmp.filePath("data/" + relative); }
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        // Drops the file type bits, so a regular file of 0100755 gives 0755. A failed stat leaves
        // the zeroed struct and gives 0.
        return st.st_mode & 07777;
    }
};

} // namespace

TEST_F(DataFolderFixture, FreshAccountCreatesDataAndProfilesFoldersAndListsNothing) {
    // Nothing is there after construction, so the profiles folder checked below was made by the
    // listing.
    ASSERT_FALSE(QFileInfo::exists(data("")));
    EXPECT_TRUE(folder.listProfileFiles().isEmpty());
    EXPECT_TRUE(QFileInfo(data("profiles")).isDir());
}

TEST_F(DataFolderFixture, ListsYamlNamesOldestFirstWithFoldersAndWithoutOtherSuffixes) {
    const QString profiles = folder.profilesDirectory();
    // Files made within one clock tick share a creation time (names then decide): each entry is
    // made again until its creation time is past the one before.
    QDateTime previous;
    const auto createAfterPrevious = [&](const QString& name, bool isFolder) {
        const QString path = profiles + "/" + name;
        QDeadlineTimer deadline(5000);
        for (;;) {
            if (isFolder)
                QDir().mkpath(path);
            else
                TempDir::writeFile(path, "a: 1\n");
            const QDateTime created = QFileInfo(path).birthTime();
            // Stops once the entry is later than the one before, after five seconds, or at once
            // where no creation time is available; otherwise the entry is removed and made again.
            if (!created.isValid() || !previous.isValid() || created > previous || deadline.hasExpired()) {
                previous = created;
                return;
            }
            if (isFolder)
                QDir().rmdir(path);
            else
                QFile::remove(path);
        }
    };
    // b is made before a, so a listing sorted by name would fail.
    createAfterPrevious("b.yaml", false);
    createAfterPrevious("a.yml", false);
    TempDir::writeFile(profiles + "/notes.txt", "x");
    // Missing from the expected list, so the suffix is matched with its case.
    TempDir::writeFile(profiles + "/Upper.YAML", "a: 1\n");
    createAfterPrevious("x.yaml", true);
    // Where the file system keeps no creation time, the modification time decides.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    const QStringList order{"b.yaml", "a.yml", "x.yaml"};
    for (qsizetype i = 0; i < order.size(); ++i) {
        QFile f(profiles + "/" + order[i]);
        // A folder cannot be opened for writing, so x.yaml keeps its present time. b.yaml gets 100
        // seconds ago and a.yml 90, which still leaves x.yaml last.
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(base.addSecs(i * 10), QFileDevice::FileModificationTime);
    }
    EXPECT_EQ(folder.listProfileFiles(), order);
}

TEST_F(DataFolderFixture, CorePathMakesAnExistingCoreExecutableOnce) {
    struct Case {
        const char* name;
        mode_t before;
        mode_t after;
    };
    // All three execute bits are added when none is set: 0644 | 0111 = 0755 and 0600 | 0111 =
    // 0711. One execute bit anywhere leaves the mode alone, even 0641, where the owner has none.
    const Case cases[] = {
        {"no execute bit", 0644, 0755},
        {"owner only", 0600, 0711},
        {"already executable by owner", 0744, 0744},
        {"executable by others only", 0641, 0641},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::writeFile(data("core/mihomo"), "#!/bin/sh\n");
        // Sets the mode outright, since the file still has the one the previous case left and a
        // new file's mode depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(data("core/mihomo")).constData(), c.before), 0);
        EXPECT_EQ(folder.corePath(), data("core/mihomo"));
        EXPECT_EQ(modeOf(data("core/mihomo")), c.after);
    }
}

TEST_F(DataFolderFixture, CorePathWithoutCoreReturnsThePathAndCreatesOnlyTheFolder) {
    // A missing core is no error here, so a caller has to check that the file exists before
    // running it.
    EXPECT_EQ(folder.corePath(), data("core/mihomo"));
    EXPECT_TRUE(QFileInfo(data("core")).isDir());
    EXPECT_FALSE(QFileInfo::exists(data("core/mihomo")));
}

TEST_F(DataFolderFixture, RuntimeMixedPortReadsOnlyAPlainInteger) {
    struct Case {
        const char* name;
        const char* yaml; // nullptr: no file
        int port;
    };
    // Whatever is not a plain integer gives the default, and "port" is not used in its place. A
    // fault elsewhere counts too: a numeric key or a bad byte in "name" makes the whole file
    // unreadable, although mixed-port itself is well formed.
    const Case cases[] = {
        {"plain number", "port: 7890\nmixed-port: 7891\n", 7891},
        {"quoted number", "mixed-port: \"7891\"\n", 17890},
        {"missing key", "port: 7890\n", 17890},
        {"missing file", nullptr, 17890},
        {"list at the top", "- mixed-port: 7891\n", 17890},
        {"syntax error", "mixed-port: [7891\n", 17890},
        {"a key that is not text", "1: a\nmixed-port: 7891\n", 17890},
        {"not UTF-8", "mixed-port: 7891\nname: \xff\xfe\n", 17890},
        {"empty file", "", 17890},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so without this "missing file" would read what the case
        // before it wrote.
        QFile::remove(folder.runtimeConfigPath());
        if (c.yaml)
            TempDir::writeFile(folder.runtimeConfigPath(), c.yaml);
        EXPECT_EQ(folder.runtimeMixedPort(), c.port);
    }
}

// The writer of the runtime configuration remembers its port; a start takes it without parsing
// the file (4242 below is not in the file, so only the record can give it) until the file is
// another one.
TEST_F(DataFolderFixture, ARememberedPortStandsForTheFileUntilItChanges) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        int port;
    };
    // Replacing the file or touching its times is enough to drop the record, even with equal
    // bytes: the port then goes from 4242 to the 7891 parsed from the file. With the file gone the
    // default applies, not the record.
    const Case cases[] = {
        {"unchanged", [](const QString&) {}, 4242},
        {"written again with the same bytes",
         [](const QString& path) { tarnwick::files::writeFileAtomically(path, "mixed-port: 7891\n"); }, 7891},
        // Another size: an edit in place of the same size within one clock tick would pass unseen,
        // but the app only ever replaces this file.
        {"changed in place", [](const QString& path) { TempDir::writeFile(path, "mixed-port: 17892\n"); },
         17892},
        {"only its times changed",
         [](const QString& path) {
             const timespec times[2] = {{1000, 0}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         7891},
        {"removed", [](const QString& path) { QFile::remove(path); }, DataFolder::kDefaultMixedPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.runtimeConfigPath();
        // The file is written before its port is remembered, because the record describes the file
        // as it is at that moment.
        tarnwick::files::writeFileAtomically(path, "mixed-port: 7891\n");
        rememberRuntimeMixedPort(path, 4242);
        EXPECT_EQ(folder.runtimeMixedPort(), 4242);
        c.change(path);
        EXPECT_EQ(folder.runtimeMixedPort(), c.port);
    }
    // Another folder's runtime configuration is not the remembered file.
    const DataFolder other(tmp.filePath("other"));
    tarnwick::files::writeFileAtomically(other.runtimeConfigPath(), "mixed-port: 7893\n");
    // Renewed after the other folder's file was written, so a record kept without its path would
    // give 4242 below.
    rememberRuntimeMixedPort(folder.runtimeConfigPath(), 4242);
    EXPECT_EQ(other.runtimeMixedPort(), 7893);
}

TEST_F(DataFolderFixture, WebUIFolderUnderAPlainFileNamedWorkIsStillReturned) {
    TempDir::writeFile(data("work"), "not a folder");
    // The folder cannot be created below a plain file, yet the path comes back and nothing is
    // thrown.
    EXPECT_EQ(folder.webUIDirectory(), data("work/ui/zashboard"));
    EXPECT_FALSE(QFileInfo::exists(data("work/ui/zashboard")));
}

TEST_F(DataFolderFixture, ProfileNamesMustBeBareNames) {
    for (const char* name : {"", ".", "..", "a/b.yaml", "../outside.yaml", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isBareFileName(name));
        EXPECT_FALSE(folder.profileExists(name));
        try {
            // For the same name profileExists answers false while profilePath throws, so no path
            // outside the profiles folder is handed out.
            folder.profilePath(name);
            ADD_FAILURE() << "accepted";
        } catch (const ProfileError& error) {
            EXPECT_EQ(error.errorCase(), ProfileError::Case::invalidFileName);
            EXPECT_EQ(error.category(), tarnwick::ErrorCategory::BadInput);
        }
    }
    // Only the exact names "." and ".." are refused; leading dots, blanks and non-ASCII letters
    // are fine.
    EXPECT_EQ(folder.profilePath("..hidden.yaml"), data("profiles/..hidden.yaml"));
    EXPECT_EQ(folder.profilePath("我的 配置.yaml"), data("profiles/我的 配置.yaml"));
}

TEST_F(DataFolderFixture, ProfileExistsForFilesAndFolders) {
    EXPECT_FALSE(folder.profileExists("a.yaml"));
    TempDir::writeFile(data("profiles/a.yaml"), "a: 1\n");
    // A folder counts as existing, in line with listProfileFiles, which lists folders as well.
    QDir().mkpath(data("profiles/dir.yaml"));
    EXPECT_TRUE(folder.profileExists("a.yaml"));
    EXPECT_TRUE(folder.profileExists("dir.yaml"));
}
