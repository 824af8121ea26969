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
