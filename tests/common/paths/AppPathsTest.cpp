#include "common/paths/AppPaths.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::paths;

namespace {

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
    EXPECT_EQ(coreSocketPath(), tmp.filePath("run") + "/tarnwick.sock");
    EXPECT_EQ(modeOf(tmp.filePath("run")), 0700u);
    EXPECT_EQ(pidFilePath(), tmp.filePath("run") + "/tarnwick.pid");
}

TEST(AppPaths, RuntimeFolderFromXdgRuntimeDir) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    qunsetenv("TARNWICK_RUNTIME_DIR");
    const QByteArray oldXdg = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", tmp.path().toUtf8());
    EXPECT_EQ(runtimeDirectory(), tmp.path() + "/tarnwick");
    qputenv("XDG_RUNTIME_DIR", oldXdg);
}

TEST(AppPaths, RuntimeFolderOfAnotherUserOrALinkIsRefused) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    QDir().mkpath(tmp.filePath("elsewhere"));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), tmp.filePath("run")));
    EXPECT_THROW(runtimeDirectory(), PathError);

    if (::getuid() == 0) { // only root can hand a folder to another user
        QDir().mkpath(tmp.filePath("foreign"));
        ASSERT_EQ(::chown(QFile::encodeName(tmp.filePath("foreign")).constData(), 65534, 65534), 0);
        qputenv("TARNWICK_RUNTIME_DIR", tmp.filePath("foreign").toUtf8());
        EXPECT_THROW(runtimeDirectory(), PathError);
    }
}

TEST(AppPaths, SocketOverrideWins) {
    tarnwick::test::TempDir tmp;
    tmp.redirectAppFolders();
    qputenv("TARNWICK_CORE_SOCKET", "/x/y.sock");
    EXPECT_EQ(coreSocketPath(), "/x/y.sock");
    qunsetenv("TARNWICK_CORE_SOCKET");
}
