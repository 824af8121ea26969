/*
 * Exercises whole-file saves and the moving aside of damaged files against real folders, one fresh
 * TempDir for each setup. Saves go through writeFileAtomically in one call, or through
 * AtomicFileWriter, where append gathers pieces and commit puts them in place. The tests read the
 * destination before and after that moment, then list its folder to see that just the final file
 * remains. Failures are provoked with ScopedWriteFault, which makes a chosen step report a chosen
 * errno while it is in scope, and are expected to surface as FileError.
 */
#include "common/files/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarnwick::files;
using tarnwick::test::TempDir;

TEST(AtomicFile, ReplacesWholeFileWithMode0600) {
    TempDir tmp;
    const QString path = tmp.filePath("sub/a.json");
    writeFileAtomically(path, "one");
    writeFileAtomically(path, "two");
    EXPECT_EQ(TempDir::readFile(path), "two");
    const QFile::Permissions perms = QFile(path).permissions();
    EXPECT_TRUE(perms.testFlag(QFile::ReadOwner) && perms.testFlag(QFile::WriteOwner));
    // The mask covers the group and other read and write bits; the owner's bits are checked above,
    // so together they pin down 0600 apart from the execute bits.
    EXPECT_EQ(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_EQ(QDir(tmp.filePath("sub")).entryList(QDir::Files), QStringList{"a.json"}) << "no temporary left";
}

TEST(AtomicFile, KeepAsideNeverOverwritesAnEarlierCopy) {
    TempDir tmp;
    const QString path = tmp.filePath("s.json");
    // A fixed time makes the suffix predictable: 14 December 2026, 08:30:00 becomes
    // 20261214-083000.
    const QDateTime when(QDate(2026, 12, 14), QTime(8, 30, 0));
    TempDir::writeFile(path, "first");
    EXPECT_EQ(keepAside(path, when), path + ".corrupt-20261214-083000");
    TempDir::writeFile(path, "second");
    // The same second gives the same name, which the first copy already holds, so the second gets
    // "-2".
    EXPECT_EQ(keepAside(path, when), path + ".corrupt-20261214-083000-2");
    EXPECT_EQ(TempDir::readFile(path + ".corrupt-20261214-083000"), "first");
    EXPECT_THROW(keepAside(path, when), FileError) << "nothing left to move";
}

// A full disk at any step of a save: the old file stays whole, the failure is reported and no
// temporary file is left beside it.
TEST(AtomicFile, FailedSaveKeepsTheOldFile) {
    // Each case names the failing step, the errno it reports and the system's text for that errno,
    // which the FileError message must contain.
    const struct {
        ScopedWriteFault::Step step;
        int error;
        const char* text;
    } cases[] = {
        {ScopedWriteFault::Step::write, ENOSPC, "No space left on device"},
        {ScopedWriteFault::Step::sync, EIO, "Input/output error"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const QString path = tmp.filePath("subscriptions.json");
        writeFileAtomically(path, "important settings");
        {
            // Armed after the first save has succeeded, and gone before the folder is inspected,
            // so just the second save meets the fault.
            ScopedWriteFault fault(c.step, c.error);
            try {
                writeFileAtomically(path, QByteArray(2000, 'x'));
                ADD_FAILURE() << "a failed save reported success";
            } catch (const FileError& error) {
                EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
            }
        }
        EXPECT_EQ(TempDir::readFile(path), "important settings");
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"subscriptions.json"});
    }
}

TEST(AtomicFile, ReplacesTheTargetOfALinkAndRefusesAReadOnlyFile) {
    TempDir tmp;
    const QString target = tmp.filePath("elsewhere/mine.yaml");
    writeFileAtomically(target, "old");
    const QString link = tmp.filePath("profiles/mine.yaml");
    QDir().mkpath(tmp.filePath("profiles"));
    ASSERT_TRUE(QFile::link(target, link));
    writeFileAtomically(link, "new");
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the user's link stays a link";
    EXPECT_EQ(TempDir::readFile(target), "new");

    QFile::setPermissions(target, QFile::ReadOwner);
    // Root may write despite the mode, so the refusal can't be observed then. For other users a
    // bare rename would still succeed, because it needs write permission on the folder, not on the
    // file; the refusal therefore has to come from a check of the file itself.
    if (::access(QFile::encodeName(target).constData(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore file modes";
    EXPECT_THROW(writeFileAtomically(target, "newer"), FileError);
    EXPECT_EQ(TempDir::readFile(target), "new");
}

// Written in pieces, the file changes only on commit; a writer given up, or one whose disk filled
// in the middle, leaves the old file and no temporary file.
TEST(AtomicFile, WriterInPiecesReplacesTheFileOnlyOnCommit) {
    TempDir tmp;
    const QString path = tmp.filePath("work/config.yaml");
    writeFileAtomically(path, "old");
    const auto onlyTheFile = [&] { return QDir(tmp.filePath("work")).entryList(QDir::Files); };
    {
        AtomicFileWriter file(path);
        file.append("new ", 4);
        file.append(QByteArray("text"));
        EXPECT_EQ(TempDir::readFile(path), "old");
        file.commit();
    }
    EXPECT_EQ(TempDir::readFile(path), "new text");
    EXPECT_EQ(onlyTheFile(), QStringList{"config.yaml"});

    {
        AtomicFileWriter file(path);
        // The block ends without commit, so destroying the writer must discard the nine bytes.
        file.append("abandoned", 9);
    }
    EXPECT_EQ(TempDir::readFile(path), "new text");
    EXPECT_EQ(onlyTheFile(), QStringList{"config.yaml"});

    AtomicFileWriter file(path);
    file.append("first piece", 11);
    {
        ScopedWriteFault fault(ScopedWriteFault::Step::write, ENOSPC);
        EXPECT_THROW(file.append("second piece", 12), FileError);
    }
    // The writer is still alive here, so the temporary file must have gone when append failed, not
    // in the destructor.
    EXPECT_EQ(onlyTheFile(), QStringList{"config.yaml"});
    // The fault is out of scope by now, yet the writer stays failed: accepting more would commit a
    // text with a piece missing from its middle.
    EXPECT_THROW(file.append("more", 4), FileError);
    EXPECT_THROW(file.commit(), FileError);
    EXPECT_EQ(TempDir::readFile(path), "new text");
}

// Megabytes in pieces (handed to the disk as they come) and a commit that leaves the folder's
// sync to the caller: the whole text is in place at the link's target once commit returns.
TEST(AtomicFile, WriterOfMegabytesLeavingTheFolderSyncToTheCaller) {
    TempDir tmp;
    const QString target = tmp.filePath("work/config.yaml");
    writeFileAtomically(target, "old");
    const QString link = tmp.filePath("config-link.yaml");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    QByteArray expected;
    AtomicFileWriter file(link);
    for (int i = 0; expected.size() < 3 * 1024 * 1024 + 100; ++i) {
        const QByteArray piece = QByteArray::number(i).repeated(1 + i % 4000) + '\n';
        file.append(piece);
        expected += piece;
    }
    EXPECT_EQ(TempDir::readFile(target), "old");
    file.commit(AtomicFileWriter::FolderSync::byCaller);
    // The path is that of the link's target, so syncFolderOf below reaches the folder where the
    // file was replaced, not the one holding the link.
    EXPECT_EQ(file.path(), QFileInfo(target).filePath());
    syncFolderOf(file.path());
    EXPECT_EQ(TempDir::readFile(target), expected);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QDir(tmp.filePath("work")).entryList(QDir::Files), QStringList{"config.yaml"});
}
