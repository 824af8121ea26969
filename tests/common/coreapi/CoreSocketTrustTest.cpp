#include "common/coreapi/CoreSocketTrust.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;

TEST(CoreSocketTrust, OnlyASocketOfThisUserOrRootIsAdopted) {
    TempDir dir;
    const QString path = dir.filePath("core.sock");
    QLocalServer server;
    ASSERT_TRUE(server.listen(path));
    EXPECT_TRUE(checkCoreSocket(path).trusted);
    // As another user the same socket, owned by this one, is refused.
    const CoreSocketCheck asOther = checkCoreSocket(path, ::getuid() + 4242);
    EXPECT_EQ(asOther.trusted, ::getuid() == 0) << asOther.reason.toStdString();

    const QString plain = dir.filePath("plain");
    TempDir::writeFile(plain, "");
    EXPECT_FALSE(checkCoreSocket(plain).trusted);
    EXPECT_FALSE(checkCoreSocket(dir.filePath("absent")).trusted);

    if (::getuid() == 0) {
        // Tests run as root: give the socket file to someone else.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
        const CoreSocketCheck foreign = checkCoreSocket(path, 1000);
        EXPECT_FALSE(foreign.trusted);
        EXPECT_TRUE(foreign.reason.contains("belongs to uid 4242")) << foreign.reason.toStdString();
    }
}

TEST(CoreSocketTrust, TheServingProcessesStartIsItsOwn) {
    // Field 22 of /proc/<pid>/stat, after a name that holds spaces and parentheses.
    const QByteArray stat = "4242 (my (odd) core) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 9 0 "
                            "250000 123456 789 18446744073709551615";
    EXPECT_EQ(processStartSeconds(stat, 1700000000, 100), 1700000000 + 2500);
    EXPECT_EQ(processStartSeconds("4242 (cut) S 1 2", 1700000000, 100), std::nullopt);
    EXPECT_EQ(processStartSeconds("no name at all", 1700000000, 100), std::nullopt);

    // A socket this process serves: its start lies between its launch and now.
    TempDir dir;
    const QString path = dir.filePath("core.sock");
    QLocalServer server;
    ASSERT_TRUE(server.listen(path));
    const std::optional<QDateTime> started = socketServerStartTime(path);
    ASSERT_TRUE(started.has_value());
    EXPECT_LE(*started, QDateTime::currentDateTime());
    EXPECT_GT(*started, QDateTime::currentDateTime().addDays(-1));
    EXPECT_FALSE(socketServerStartTime(dir.filePath("absent")).has_value());
}
