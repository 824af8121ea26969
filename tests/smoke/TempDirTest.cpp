// The tests' own folders, whatever TMPDIR the run was given: short enough for the Unix sockets made
// inside, and reachable by the other user some tests run a core as.
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>

namespace {

using tarnwick::test::TempDir;

// Sets TMPDIR for the life of the object.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const QString& path)
        : old_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", path.toUtf8());
    }
    ~ScopedTmpdir() { qputenv("TMPDIR", old_); }

private:
    QByteArray old_;
};

// Every folder above `path` lets others pass through.
bool othersCanReach(const QString& path) {
    for (QString folder = QFileInfo(path).absolutePath(); folder != QLatin1String("/");
         folder = QFileInfo(folder).absolutePath()) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

TEST(TempDir, StaysShortAndReachableWhateverTmpdirSays) {
    TempDir outer;
    const QString deep = outer.filePath(QString(90, QLatin1Char('d')) + "/" + QString(90, QLatin1Char('e')));
    const QString closed = outer.filePath("private");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ::chmod(QFile::encodeName(outer.path()).constData(), 0711);
    const struct {
        const char* what;
        QString tmpdir;
    } cases[] = {{"a deep TMPDIR", deep}, {"a private TMPDIR", closed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTmpdir tmpdir(c.tmpdir);
        TempDir dir;
        ASSERT_TRUE(QFileInfo(dir.path()).isDir());
        // The deepest socket the tests make: the core's control socket in the redirected runtime
        // folder, with room to spare.
        EXPECT_LT(dir.filePath("data/run/tarnwick.sock.lock").toUtf8().size(),
                  qsizetype(sizeof(sockaddr_un::sun_path)) - 20)
            << dir.path().toStdString();
        EXPECT_TRUE(othersCanReach(dir.path())) << dir.path().toStdString();
        // The folder itself is the test's alone.
        EXPECT_EQ(QFileInfo(dir.path()).permissions() &
                      (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
    }
}

} // namespace
