/*
 * Checks two file helpers on real files: writeFileAtomically replaces a file's whole content, and
 * keepAside moves a file away under a name made from the given time.
 */
#include "common/files/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tarnwick::files;
using tarnwick::test::TempDir;

TEST(AtomicFile, ReplacesWholeFileWithMode0600) {
    TempDir tmp;
    const QString path = tmp.filePath("sub/a.json");
    // The folder "sub" is not made here; the helper has to create it.
    writeFileAtomically(path, "one");
    writeFileAtomically(path, "two");
    EXPECT_EQ(TempDir::readFile(path), "two");
    const QFile::Permissions perms = QFile(path).permissions();
    EXPECT_TRUE(perms.testFlag(QFile::ReadOwner) && perms.testFlag(QFile::WriteOwner));
    EXPECT_EQ(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_EQ(QDir(tmp.filePath("sub")).entryList(QDir::Files), QStringList{"a.json"}) << "no temporary left";
}

TEST(AtomicFile, KeepAsideNeverOverwritesAnEarlierCopy) {
    TempDir tmp;
    const QString path = tmp.filePath("s.json");
    const QDateTime when(QDate(2026, 12, 14), QTime(8, 30, 0));
    TempDir::writeFile(path, "first");
    EXPECT_EQ(keepAside(path, when), path + ".corrupt-20261214-083000");
    TempDir::writeFile(path, "second");
    // The same second gives the same name, so the second copy gets "-2" and the first keeps its
    // content.
    EXPECT_EQ(keepAside(path, when), path + ".corrupt-20261214-083000-2");
    EXPECT_EQ(TempDir::readFile(path + ".corrupt-20261214-083000"), "first");
    // The call before moved the file, so the path is empty and the helper throws.
    EXPECT_THROW(keepAside(path, when), FileError) << "nothing left to move";
}
