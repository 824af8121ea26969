// Copying an update out of a user's folder: links stay links, modes and owners are set, foreign
// entries stop it.
#include "helper/TreeCopy.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"

#include "tests/support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;
namespace fs = std::filesystem;

namespace {

// Builds a small source tree in a temporary folder, copies it with copyTreeOwnedBy and inspects
// what arrived. SetUp puts in unusual modes and a link to a folder outside the tree, so that the
// handling of modes and links has something to show. Copies are made relative to an open folder
// descriptor, not a path, so rootFd has to stay open while a test copies. The owner expected of
// the source is the user running the test, except where a mismatch is wanted.
class TreeCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path().toStdString();
        fs::create_directories(root + "/src/app/sub");
        std::ofstream(root + "/src/app/a.txt") << "a";
        std::ofstream(root + "/src/app/sub/b.txt") << "b";
        ::chmod((root + "/src/app/a.txt").c_str(), 0600);
        // This file is made set-user-id and writable by everyone as well as executable; of these
        // the copy may keep only the execute permission for everyone.
        std::ofstream(root + "/src/app/sub/run") << "#!/bin/sh\n";
        ::chmod((root + "/src/app/sub/run").c_str(), 04777);
        ::chmod((root + "/src/app/sub").c_str(), 0700);
        fs::create_directories(root + "/secret");
        std::ofstream(root + "/secret/key") << "secret";
        fs::create_directory_symlink(root + "/secret", root + "/src/app/linked");
        rootFd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(rootFd.valid());
    }

    // Copies into the test folder, held open.
    void copy(const std::string& source, const std::string& name, uid_t owner,
              CopyOwner copyOwner = {}) const {
        copyTreeOwnedBy(source, rootFd.get(), name, owner, copyOwner);
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        // lstat reports on a link itself, not its target. The mask drops the file type but keeps
        // the set-id bits, so 04755 would not pass for 0755. A missing path gives 0, which matches
        // no expected mode.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    tarnwick::test::TempDir temp;
    std::string root;
    UniqueFd rootFd;
};

} // namespace

TEST_F(TreeCopyTest, CopiesFilesAndFoldersWithTheirKindOfModeAndLinksAsLinks) {
    copy(root + "/src/app", "dst", ::getuid());
    std::ifstream b(root + "/dst/sub/b.txt");
    std::string text;
    b >> text;
    EXPECT_EQ(text, "b");
    // Data stays data and programs stay programs; nothing set-id or writable by others.
    const struct {
        const char* path;
        mode_t mode;
    } modes[] = {{"/dst", 0755},
                 {"/dst/a.txt", 0644},
                 {"/dst/sub", 0755},
                 {"/dst/sub/b.txt", 0644},
                 {"/dst/sub/run", 0755}};
    // The source modes differ from these: a.txt goes from 0600 to 0644, sub from 0700 to 0755 and
    // run from 04777 to 0755.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(modeOf(root + m.path), m.mode);
    }
    ASSERT_TRUE(fs::is_symlink(root + "/dst/linked"));
    EXPECT_EQ(fs::read_symlink(root + "/dst/linked"), root + "/secret");
    // Nothing was copied from behind the link.
    int files = 0;
    // The iterator does not descend into linked folders by default. is_regular_file follows links,
    // hence the extra test for a link.
    for (const auto& entry : fs::recursive_directory_iterator(root + "/dst"))
        files += entry.is_regular_file() && !entry.is_symlink();
    // a.txt, sub/b.txt and sub/run; a copied secret/key would make it four.
    EXPECT_EQ(files, 3);
}

TEST_F(TreeCopyTest, EveryEntryOfTheCopyBelongsToTheOwnerGiven) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    // The third argument is the owner the source must have, here root; CopyOwner is who gets the
    // copy.
    copy(root + "/src/app", "mine", ::getuid(), CopyOwner{65534, 65534});
    int entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/mine")) {
        SCOPED_TRACE(entry.path().string());
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        ++entries;
    }
    // a.txt, linked, sub, sub/b.txt and sub/run. The walk leaves out the top folder, so that one
    // is checked on its own below.
    EXPECT_EQ(entries, 5);
    struct stat top {};
    ASSERT_EQ(::lstat((root + "/mine").c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 65534u);
    // Root's own copy stays root's.
    copy(root + "/src/app", "roots", ::getuid());
    ASSERT_EQ(::lstat((root + "/roots/sub/b.txt").c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
}

TEST_F(TreeCopyTest, EntriesOfAnotherOwnerStopTheCopy) {
    // Expecting a uid other than the real owner's gives the mismatch without needing root to
    // change any owner.
    EXPECT_THROW(copy(root + "/src/app", "dst", ::getuid() + 1), SecurityError);
}

TEST_F(TreeCopyTest, TopLevelLinkAndExistingDestinationAreRefused) {
    fs::create_symlink(root + "/src/app", root + "/src/link");
    EXPECT_THROW(copy(root + "/src/link", "dst", ::getuid()), FileError);
    fs::create_directories(root + "/taken");
    EXPECT_THROW(copy(root + "/src/app", "taken", ::getuid()), FileError);
}

TEST_F(TreeCopyTest, CopyLandsInTheFolderOpenedEvenWhenItsPathNowLeadsElsewhere) {
    fs::create_directories(root + "/install");
    const UniqueFd install(::open((root + "/install").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(install.valid());
    // The descriptor follows the folder to its new name, while the old path now leads to secret. A
    // copy that looked the path up again would land there.
    fs::rename(root + "/install", root + "/moved");
    fs::create_directory_symlink(root + "/secret", root + "/install");
    copyTreeOwnedBy(root + "/src/app", install.get(), "app", ::getuid(), CopyOwner{});
    EXPECT_TRUE(fs::exists(root + "/moved/app/sub/b.txt"));
    EXPECT_FALSE(fs::exists(root + "/secret/app"));
}

// A copy that cannot be written (a file-size limit here, as a full disk would stop it) names the
// copy by the path given for it, not the source: the message points at the file system that failed.
TEST_F(TreeCopyTest, AWriteThatFailsNamesTheCopyNotTheSource) {
    std::ofstream(root + "/src/app/big.bin") << std::string(64 * 1024, 'x');
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG. The small
    // files of SetUp stay under the limit of 1024 bytes, so big.bin is the one that hits it.
    const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, so the old value can be put back without privileges.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        copyTreeOwnedBy(root + "/src/app", rootFd.get(), "dst", ::getuid(), CopyOwner{}, "/opt/app");
    } catch (const FileError& e) {
        // Kept for later, so that the limit and the signal handler are restored before the check.
        // If nothing is thrown, the message stays empty and the check fails.
        message = e.description();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message, "/opt/app/big.bin: " + errnoText(EFBIG));
}
