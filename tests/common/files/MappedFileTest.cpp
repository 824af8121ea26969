#include "common/files/MappedFile.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace tarnwick::files;
using tarnwick::test::TempDir;

namespace {

void shorten(const QString& path, off_t size) {
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
}

} // namespace

TEST(MappedFile, ReadsTheFileInPlaceAndRefusesWhatItCannotRead) {
    TempDir tmp;
    const QString path = tmp.filePath("p.yaml");
    const QByteArray contents = QByteArray(10000, 'a') + "end";
    TempDir::writeFile(path, contents);
    auto mapped = MappedFile::open(path, 1 << 20);
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->isMapped());
    EXPECT_EQ(mapped->view(), contents.toStdString());
    EXPECT_EQ(mapped->bytes(), contents);
    EXPECT_TRUE(mapped->intact());

    EXPECT_FALSE(MappedFile::open(path, contents.size() - 1)) << "larger than allowed";
    EXPECT_FALSE(MappedFile::open(tmp.filePath("missing.yaml"), 1 << 20));
    EXPECT_FALSE(MappedFile::open(tmp.path(), 1 << 20)) << "a folder";

    TempDir::writeFile(tmp.filePath("empty.yaml"), "");
    auto empty = MappedFile::open(tmp.filePath("empty.yaml"), 1 << 20);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->view().empty());
    EXPECT_TRUE(empty->intact());
}

// Another program shortens the file while it is mapped: the pages past its new end read as
// zeros instead of ending the process, and the bytes are no longer intact.
TEST(MappedFile, AFileShortenedUnderItsMappingReadsAsZerosAndIsNotIntact) {
    TempDir tmp;
    const QString path = tmp.filePath("p.yaml");
    TempDir::writeFile(path, QByteArray(5 * 4096, 'a'));
    auto mapped = MappedFile::open(path, 1 << 20);
    ASSERT_TRUE(mapped && mapped->isMapped());
    shorten(path, 100);
    const std::string_view view = mapped->view();
    std::size_t nonZero = 0;
    for (char c : view)
        nonZero += c != 0 ? 1 : 0;
    EXPECT_EQ(view.size(), 5u * 4096);
    EXPECT_LE(nonZero, 4096u) << "only the first page may keep bytes";
    EXPECT_FALSE(mapped->intact());

    // A second mapping of the same kind is guarded on its own.
    TempDir::writeFile(path, QByteArray(3 * 4096, 'b'));
    auto again = MappedFile::open(path, 1 << 20);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->intact());
    EXPECT_EQ(again->view().back(), 'b');
}

TEST(MappedFile, AFileRewrittenInPlaceIsNotIntact) {
    TempDir tmp;
    const QString path = tmp.filePath("p.yaml");
    TempDir::writeFile(path, "mode: rule\n");
    auto mapped = MappedFile::open(path, 1 << 20);
    ASSERT_TRUE(mapped);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mode: direct, and longer\n");
    file.close();
    EXPECT_FALSE(mapped->intact());
}

// Bus errors that are not a guarded mapping's still end the process (by the signal, or by the
// report of a sanitizer that had handled it before).
TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
    TempDir tmp;
    const QString path = tmp.filePath("other.bin");
    TempDir::writeFile(path, QByteArray(3 * 4096, 'c'));
    // Guards installed first.
    ASSERT_TRUE(MappedFile::open(path, 1 << 20));
    EXPECT_DEATH(
        {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            void* mapped = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED ||
                ::ftruncate(::open(QFile::encodeName(path).constData(), O_WRONLY), 0) != 0)
                ::_exit(0);
            const char c = static_cast<volatile const char*>(mapped)[2 * 4096];
            // Still here: the bus error was swallowed.
            static_cast<void>(c);
            ::_exit(0);
        },
        "");
}
