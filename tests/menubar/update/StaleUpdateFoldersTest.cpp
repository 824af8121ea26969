// What an app ended during an update left in the temporary folder, removed at the next start:
// only the update's own folders, never through a link, never another kind of entry.
#include "menubar/update/UpdateDownload.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tarnwick::update {
namespace {

TEST(StaleUpdateFolders, OnlyTheUpdatesOwnPrivateFoldersAreRemovedAndNoLinkIsFollowed) {
    test::TempDir tmp;
    const QString parent = tmp.filePath("tmp");
    const QString outside = tmp.filePath("outside");
    QDir().mkpath(parent);
    QDir().mkpath(outside + "/kept");
    test::TempDir::writeFile(outside + "/kept/file", "keep me");

    // Left by a killed app: the archive, the unpacked tree, and a link in it to elsewhere.
    const QString stale = makePrivateFolder(parent);
    QDir().mkpath(stale + "/unpack/Tarnwick-2.0.0/bin");
    test::TempDir::writeFile(stale + "/Tarnwick.tar.gz", QByteArray(4096, 'x'));
    test::TempDir::writeFile(stale + "/unpack/Tarnwick-2.0.0/bin/Tarnwick", "app");
    ASSERT_TRUE(QFile::link(outside + "/kept", stale + "/unpack/Tarnwick-2.0.0/linked"));
    const QString second = makePrivateFolder(parent);

    // Not ours, or not to be touched: a link by our name, a folder others may enter, a file by
    // our name, another name.
    ASSERT_TRUE(QFile::link(outside + "/kept", parent + "/Tarnwick_Update_Linked"));
    QDir().mkpath(parent + "/Tarnwick_Update_Shared");
    QFile::setPermissions(parent + "/Tarnwick_Update_Shared", QFile::ReadOwner | QFile::WriteOwner |
                                                                  QFile::ExeOwner | QFile::ReadOther |
                                                                  QFile::ExeOther);
    test::TempDir::writeFile(parent + "/Tarnwick_Update_AFile0", "file");
    QDir().mkpath(parent + "/Tarnwick_Update_TooLongName");
    QFile::setPermissions(parent + "/Tarnwick_Update_TooLongName",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(parent + "/Other_Update_abcdef");

    test::LogCapture log;
    EXPECT_EQ(removeStaleUpdateFolders(parent), 2);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(test::TempDir::readFile(outside + "/kept/file"), "keep me");
    EXPECT_TRUE(QFileInfo(parent + "/Tarnwick_Update_Linked").isSymLink());
    for (const char* kept : {"Tarnwick_Update_Shared", "Tarnwick_Update_AFile0",
                             "Tarnwick_Update_TooLongName", "Other_Update_abcdef"})
        EXPECT_TRUE(QFileInfo::exists(parent + "/" + kept)) << kept;
    EXPECT_EQ(log.matching("<INFO> [Update] Removing the folder of an update that did not finish: ").size(),
              2);

    // Nothing left to remove: nothing happens.
    EXPECT_EQ(removeStaleUpdateFolders(parent), 0);
    EXPECT_EQ(removeStaleUpdateFolders(tmp.filePath("missing")), 0);
}

} // namespace
} // namespace tarnwick::update
