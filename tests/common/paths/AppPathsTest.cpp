/*
 * Checks where the app keeps its data, logs, socket and pid file, and where it looks for
 * resources. Environment variables choose the folders, so most tests point them into a temporary
 * folder before asking for a path. The runtime folder is also tested when it is refused, with its
 * private fallback and the message that explains the change. The resource tests use plain lists of
 * folders, tried in order.
 */
#include "common/paths/AppPaths.h"
#include "common/log/ReportSink.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::paths;

namespace {

// The struct starts zeroed, so a path that cannot be read gives mode 0 and fails a comparison with
// 0700. The mask drops the file type and leaves the permission bits.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(AppPaths, OverriddenFoldersAreCreatedPrivate) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    const QString data = appSupportDirectory();
    EXPECT_EQ(data, tmp.filePath("data"));
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(logsDirectory(), data + "/logs");
    EXPECT_TRUE(QFileInfo(data + "/logs").isDir());
    // Asking for the socket path is what creates the run folder here, so this has to come before
    // the check of its mode.
    EXPECT_EQ(coreSocketPath(), tmp.filePath("run") + "/tarnwick.sock");
    EXPECT_EQ(modeOf(tmp.filePath("run")), 0700u);
    EXPECT_EQ(pidFilePath(), tmp.filePath("run") + "/tarnwick.pid");
}

TEST(AppPaths, RuntimeFolderFromXdgRuntimeDir) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    // The app's own variable is removed first, so that the folder has to come from
    // XDG_RUNTIME_DIR, with "/tarnwick" added below it.
    qunsetenv("TARNWICK_RUNTIME_DIR");
    const QByteArray oldXdg = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", tmp.path().toUtf8());
    EXPECT_EQ(runtimeDirectory(), tmp.path() + "/tarnwick");
    qputenv("XDG_RUNTIME_DIR", oldXdg);
}

// A refused runtime folder (another user could swap the socket) does not keep the app from
// starting: it falls back to a private folder in the user's own cache folder, and says why.
TEST(AppPaths, RuntimeFolderOfAnotherUserALinkOrAFileFallsBackToThePrivateCacheFolder) {
    struct Case {
        const char* name;
        // Puts the unsuitable thing at the path of the runtime folder; it runs once the app
        // folders are redirected and before the first lookup.
        std::function<void(const QString& run)> make;
        const char* why;
    };
    const Case cases[] = {
        {"a link",
         [](const QString& run) {
             // The link leads to a real folder, so a check that followed links would accept it.
             // The refusal shows that the link itself is examined.
             QDir().mkpath(run + "-elsewhere");
             QFile::link(run + "-elsewhere", run);
         },
         "is not a folder"},
        {"a file", [](const QString& run) { tarnwick::test::TempDir::writeFile(run, "x"); },
         "is not a folder"},
        {"another user's folder",
         [](const QString& run) {
             QDir().mkpath(run);
             // Only root can hand a folder to another user; as anyone else the case is skipped.
             [[maybe_unused]] const int changed = ::chown(QFile::encodeName(run).constData(), 65534, 65534);
         },
         "belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // chown to another user needs root. Without it the folder would still belong to the
        // current user, and nothing would be refused.
        if (std::string(c.name) == "another user's folder" && ::getuid() != 0)
            continue;
        tarnwick::test::TempDir tmp;
        tmp.redirectAppFolders();
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", tmp.filePath("cache").toUtf8());
        std::vector<std::string> reported;
        // The sink collects reports in a local vector and has to be in place before the first
        // lookup, which is the one that reports.
        tarnwick::log::installReportSink(
            [&](tarnwick::log::Level, std::string_view category, std::string_view message) {
                reported.push_back(std::string(category) + ": " + std::string(message));
            });
        c.make(tmp.filePath("run"));

        const QString fallback = tmp.filePath("cache/tarnwick/run");
        // The first lookup finds the run path unusable, creates the fallback and reports it.
        // coreSocketPath below resolves the folder again, which must not add a second report.
        EXPECT_EQ(runtimeDirectory(), fallback);
        EXPECT_EQ(modeOf(fallback), 0700u);
        // The parent is checked as well as the run folder: if others could write to it, they could
        // replace the folder inside.
        EXPECT_EQ(modeOf(tmp.filePath("cache/tarnwick")), 0700u);
        EXPECT_EQ(coreSocketPath(), fallback + "/tarnwick.sock");
        ASSERT_EQ(reported.size(), 1u); // once, however often the folder is asked for
        // The report names the refused folder, the reason for the case and the folder used
        // instead, so the log alone explains the changed socket path.
        EXPECT_EQ(reported[0], "App: Runtime folder " + tmp.filePath("run").toStdString() +
                                   " cannot be used (" + tmp.filePath("run").toStdString() + " " + c.why +
                                   "), using " + fallback.toStdString());

        // The sink holds a reference to this round's vector, so it is removed before the vector
        // goes out of scope.
        tarnwick::log::installReportSink({});
        qputenv("XDG_CACHE_HOME", oldCache);
    }
}

TEST(AppPaths, WhenTheFallbackCannotBeMadePrivateEitherTheErrorSaysWhyForBoth) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", tmp.filePath("cache").toUtf8());
    // A plain file blocks the runtime folder, and the next one blocks the parent of the fallback,
    // "cache/tarnwick", so that "run" cannot be created below it.
    tarnwick::test::TempDir::writeFile(tmp.filePath("run"), "x");
    tarnwick::test::TempDir::writeFile(tmp.filePath("cache/tarnwick"), "x");
    try {
        runtimeDirectory();
        // Reached only if no exception came; without it the test would pass silently when
        // runtimeDirectory returned a path.
        ADD_FAILURE() << "no PathError";
    } catch (const PathError& e) {
        EXPECT_EQ(e.description(), "No usable runtime folder: " + tmp.filePath("run").toStdString() +
                                       " is not a folder; fallback: " +
                                       tmp.filePath("cache/tarnwick").toStdString() + " is not a folder");
    }
    qputenv("XDG_CACHE_HOME", oldCache);
}

TEST(AppPaths, SocketOverrideWins) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    qputenv("TARNWICK_CORE_SOCKET", "/x/y.sock");
    EXPECT_EQ(coreSocketPath(), "/x/y.sock");
    // The variable belongs to the whole process, so it is removed again lest later tests get this
    // path.
    qunsetenv("TARNWICK_CORE_SOCKET");
}

TEST(AppPaths, ResourceFoldersAreTheVariablesThenTheInstalledShareThenTheProgramsOwn) {
    // The share folder is derived from the program folder: "/opt/t/bin" leads to
    // "/opt/t/share/tarnwick". An empty variable adds no entry, rather than an empty path that
    // would mean the current folder.
    EXPECT_EQ(resourceSearchFolders("/src/resources", "/opt/t/bin"),
              (QStringList{"/src/resources", "/opt/t/share/tarnwick", "/opt/t/bin"}));
    EXPECT_EQ(resourceSearchFolders("", "/opt/t/bin"), (QStringList{"/opt/t/share/tarnwick", "/opt/t/bin"}));
}

TEST(AppPaths, AResourceIsTakenFromTheFirstFolderThatHoldsIt) {
    tarnwick::test::TempDir tmp;
    const QString variable = tmp.filePath("source/resources");
    const QString program = tmp.filePath("prefix/bin");
    const QString share = tmp.filePath("prefix/share/tarnwick");
    // The list puts the variable first, the share folder second and the program's folder last; the
    // cases below rely on that order.
    const QStringList folders = resourceSearchFolders(variable, program);
    ASSERT_EQ(folders, (QStringList{variable, share, program}));
    const QString name = "WorldCountries.geodata";
    struct Case {
        const char* what;
        std::vector<QString> holding;
        // An empty optional stands for a resource found in none of the folders.
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"nowhere", {}, std::nullopt},
        {"beside the program only (a build tree run by the scripts)", {program}, program + "/" + name},
        {"installed only", {share}, share + "/" + name},
        {"installed and beside the program", {share, program}, share + "/" + name},
        {"everywhere", {variable, share, program}, variable + "/" + name},
    };
    for (const Case& c : cases) {
        // Each case starts from empty folders, so a file from the case before cannot be found by
        // mistake. All three exist even when they hold nothing, so the search is decided by the
        // file and not by the folder.
        for (const QString& folder : folders)
            QDir(folder).removeRecursively();
        for (const QString& folder : folders)
            QDir().mkpath(folder);
        for (const QString& folder : c.holding)
            tarnwick::test::TempDir::writeFile(folder + "/" + name, "x");
        EXPECT_EQ(findResourceIn(folders, name), c.found) << c.what;
    }
    // A folder of that name is no resource: the search goes on.
    for (const QString& folder : folders)
        QDir(folder).removeRecursively();
    // A folder now has the resource's name in the first place searched, and the real file lies in
    // the last. A check for mere existence would return the folder.
    QDir().mkpath(variable + "/" + name);
    QDir().mkpath(program);
    tarnwick::test::TempDir::writeFile(program + "/" + name, "x");
    EXPECT_EQ(findResourceIn(folders, name), program + "/" + name);
}
