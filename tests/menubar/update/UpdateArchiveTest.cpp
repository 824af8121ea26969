// Unpacking a checked update archive and taking the digest of what it held: the bytes checked
// are the bytes unpacked, only plain files and folders land, and files changed after unpacking
// never get a digest.
#include "menubar/update/UpdateArchive.h"
#include "common/treedigest/TreeDigest.h"
#include "menubar/update/UpdateError.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::update {
namespace {

// Hex text and not raw bytes, because both the expected digest given to unpackCheckedArchive and
// the members' sha256 are compared in this form.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Builds a small app tree in src, packs parts of it and unpacks each archive into a new folder.
// The member folder names the one used last, which the tests inspect after unpack has returned or
// thrown.
class UpdateArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.filePath("src");
        QDir().mkpath(src + "/Tarnwick/bin");
        QDir().mkpath(src + "/Tarnwick/share/tarnwick/sub");
        test::TempDir::writeFile(src + "/Tarnwick/bin/Tarnwick", "program");
        // Just the owner's bits are set here, so the 0755 expected after unpacking is not simply
        // this file's mode carried over.
        QFile::setPermissions(src + "/Tarnwick/bin/Tarnwick",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::TempDir::writeFile(src + "/Tarnwick/share/tarnwick/sub/a.txt", "a");
        test::TempDir::writeFile(src + "/other", "other");
    }

    // Unpacks `bytes`, checked against their own digest unless told another, into a fresh folder.
    UnpackedMembers unpack(const QByteArray& bytes, std::optional<QByteArray> expected = std::nullopt) {
        const QString archive = dir.filePath(QStringLiteral("archive-%1.tar.gz").arg(++count));
        test::TempDir::writeFile(archive, bytes);
        // The counter was raised for the archive's name, so both share a number and each call gets
        // a new pair. The member is set before unpacking starts, so it is right even when
        // unpackCheckedArchive throws.
        folder = dir.filePath(QStringLiteral("unpack-%1").arg(count));
        QDir().mkpath(folder);
        return unpackCheckedArchive(archive, expected.value_or(sha256(bytes)), folder);
    }

    // lstat looks at the entry itself and not at a link's target. The mask drops the file type and
    // keeps the permission bits; a path that cannot be read gives 0, which matches none of the
    // modes expected here.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    test::TempDir dir;
    QString src;
    QString folder;
    int count = 0;
};

TEST_F(UpdateArchiveTest, UnpacksFilesAndFoldersWithTheDigestsOfTheirBytes) {
    // Long names come as the archive format's extra records.
    const QString deep = "Tarnwick/share/tarnwick/" + QString(120, 'n');
    QDir().mkpath(src + "/" + deep);
    test::TempDir::writeFile(src + "/" + deep + "/long.txt", "long");
    const UnpackedMembers members = unpack(test::makeArchive(src, {"Tarnwick"}));

    EXPECT_EQ(members.value("Tarnwick/bin/Tarnwick").sha256, sha256("program"));
    EXPECT_EQ(members.value("Tarnwick/share/tarnwick/sub/a.txt").sha256, sha256("a"));
    EXPECT_EQ(members.value(deep + "/long.txt").sha256, sha256("long"));
    EXPECT_TRUE(members.value("Tarnwick/share/tarnwick/sub").folder);
    // Six folders (Tarnwick, bin, share, share/tarnwick, sub and the long name) and three files.
    // The extra records that carry the long names are not counted as members.
    EXPECT_EQ(members.size(), 9);
    EXPECT_EQ(test::TempDir::readFile(folder + "/Tarnwick/share/tarnwick/sub/a.txt"), "a");
    EXPECT_EQ(modeOf(folder + "/Tarnwick/bin/Tarnwick"), 0755u);
    EXPECT_EQ(modeOf(folder + "/Tarnwick/share/tarnwick/sub/a.txt"), 0644u);
    EXPECT_EQ(modeOf(folder + "/Tarnwick/share/tarnwick/sub"), 0755u);
}

TEST_F(UpdateArchiveTest, RefusesWhatIsNotAPlainTreeOfTheCheckedBytes) {
    QFile::link("bin/Tarnwick", src + "/Tarnwick/link");
    QDir().mkpath(src + "/hard");
    test::TempDir::writeFile(src + "/hard/one", "x");
    // Two names for one file: tar stores the second one it meets as a link to the first, which is
    // why the expected message names hard/two.
    ASSERT_EQ(::link(QFile::encodeName(src + "/hard/one").constData(),
                     QFile::encodeName(src + "/hard/two").constData()),
              0);
    // Packs bin alone, which does not contain the link made above, so the rows built on it fail
    // for their digest or their length and not for the link.
    const QByteArray good = test::makeArchive(src, {"Tarnwick/bin"});
    const QString absolute = dir.filePath("absolute");
    const QString notAnArchive = UpdateError::notAnArchive().text();
    const QString damaged = UpdateError::archiveDamaged().text();
    const QString mismatch = UpdateError::checksumMismatch().text();
    // Where no digest is given, unpack takes that of the bytes themselves, so the row passes the
    // checksum and must be refused for its contents. That is why the archive cut in half counts as
    // damaged and not as a mismatch. The --transform expressions rename entries as tar packs them:
    // s,^Tarnwick/bin,other, turns Tarnwick/bin/Tarnwick into other/Tarnwick, below the file other
    // packed just before it.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QByteArray> expected;
        QString error;
    } cases[] = {
        {"bytes other than the checked ones", good, sha256("something else"), mismatch},
        {"a zip", QByteArray("PK\x03\x04", 4) + QByteArray(300, 'z'), std::nullopt, notAnArchive},
        {"plain text", "plain text", std::nullopt, notAnArchive},
        {"cut short", good.left(good.size() / 2), std::nullopt, damaged},
        {"a symbolic link", test::makeArchive(src, {"Tarnwick"}), std::nullopt,
         "Unpacking failed: not a plain file or folder: Tarnwick/link"},
        {"a hard link", test::makeArchive(src, {"hard"}), std::nullopt,
         "Unpacking failed: not a plain file or folder: hard/two"},
        {"a parent folder", test::makeArchive(src, {"other"}, {"--transform", "s,^other,../other,"}),
         std::nullopt, "Unpacking failed: entry leaves the folder: ../other"},
        {"an absolute name", test::makeArchive(src, {"other"}, {"--transform", "s,^other," + absolute + ","}),
         std::nullopt, "Unpacking failed: absolute path: " + absolute},
        {"one name twice",
         test::makeArchive(src, {"other", "Tarnwick/bin/Tarnwick"},
                           {"--transform", "s,^Tarnwick/bin/Tarnwick,other,"}),
         std::nullopt, "Unpacking failed: named twice: other"},
        {"a file used as a folder",
         test::makeArchive(src, {"other", "Tarnwick/bin/Tarnwick"},
                           {"--transform", "s,^Tarnwick/bin,other,"}),
         std::nullopt, "Unpacking failed: a file is used as a folder: other/Tarnwick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Must throw an UpdateError: returning is recorded as a failure, and another exception
            // type leaves the loop and fails the test.
            unpack(c.bytes, c.expected);
            ADD_FAILURE() << "unpacked";
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
        // Nothing but plain files and folders, all inside the folder.
        for (const QFileInfo& info :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            EXPECT_FALSE(info.isSymLink()) << info.filePath().toStdString();
    }
    // The unpack folders lie directly in dir, so this is where an entry named ../other would land.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("other")));
    EXPECT_FALSE(QFileInfo::exists(absolute));
}

TEST_F(UpdateArchiveTest, TheDigestIsTakenOnlyOfFilesStillAsUnpacked) {
    const UnpackedMembers members = unpack(test::makeArchive(src, {"Tarnwick"}));
    const QString found = findAppBundle(folder);
    ASSERT_EQ(found, folder + "/Tarnwick");
    const QHash<QString, QString> digests = digestCheckedEntries(folder, found, members);
    EXPECT_EQ(digests.keys().size(), 2);
    // One key stands for the whole folder with all below it. Its value must equal the digest of
    // the source folder, so unpacking may not alter what the tree digest covers.
    EXPECT_EQ(digests.value("share/tarnwick"),
              QString::fromStdString(
                  treedigest::digestOf(QFile::encodeName(src + "/Tarnwick/share/tarnwick").toStdString())));

    const struct {
        const char* name;
        std::function<void(const QString& app)> meanwhile;
    } changes[] = {
        {"a file rewritten",
         [](const QString& app) { test::TempDir::writeFile(app + "/share/tarnwick/sub/a.txt", "evil"); }},
        {"a file added",
         [](const QString& app) { test::TempDir::writeFile(app + "/share/tarnwick/sub/b.txt", "more"); }},
        {"a file removed", [](const QString& app) { QFile::remove(app + "/share/tarnwick/sub/a.txt"); }},
        {"a whole entry removed", [](const QString& app) { QDir(app + "/share").removeRecursively(); }},
        {"a file made a link",
         [](const QString& app) {
             QFile::remove(app + "/share/tarnwick/sub/a.txt");
             // The path still exists, but reading through it would take the bytes of a file
             // outside the folder.
             QFile::link("/etc/passwd", app + "/share/tarnwick/sub/a.txt");
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Each change gets a newly unpacked tree, so it is the sole difference between the
        // recorded members and the disk when the digest is asked for.
        const UnpackedMembers fresh = unpack(test::makeArchive(src, {"Tarnwick"}));
        const QString app = findAppBundle(folder);
        c.meanwhile(app);
        try {
            digestCheckedEntries(folder, app, fresh);
            ADD_FAILURE() << "a digest was taken";
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.errorCase(), UpdateError::Case::changedAfterUnpacking);
        }
    }
}

} // namespace
} // namespace tarnwick::update
