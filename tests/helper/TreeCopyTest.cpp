// Copying an update out of a user's folder: links stay links, modes are set, foreign entries stop it.
#include "helper/TreeCopy.h"
#include "helper/HelperError.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;
namespace fs = std::filesystem;

namespace {

class TreeCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path().toStdString();
        fs::create_directories(root + "/src/app/sub");
        std::ofstream(root + "/src/app/a.txt") << "a";
        std::ofstream(root + "/src/app/sub/b.txt") << "b";
        ::chmod((root + "/src/app/a.txt").c_str(), 0600);
        fs::create_directories(root + "/secret");
        std::ofstream(root + "/secret/key") << "secret";
        fs::create_directory_symlink(root + "/secret", root + "/src/app/linked");
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    tarnwick::test::TempDir temp;
    std::string root;
};

} // namespace

TEST_F(TreeCopyTest, CopiesFilesAndFoldersWithTheModeAndLinksAsLinks) {
    copyTreeOwnedBy(root + "/src/app", root + "/dst", ::getuid(), 0755);
    std::ifstream b(root + "/dst/sub/b.txt");
    std::string text;
    b >> text;
    EXPECT_EQ(text, "b");
    EXPECT_EQ(modeOf(root + "/dst"), 0755u);
    EXPECT_EQ(modeOf(root + "/dst/a.txt"), 0755u);
    EXPECT_EQ(modeOf(root + "/dst/sub"), 0755u);
    ASSERT_TRUE(fs::is_symlink(root + "/dst/linked"));
    EXPECT_EQ(fs::read_symlink(root + "/dst/linked"), root + "/secret");
    // Nothing was copied from behind the link.
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/dst"))
        files += entry.is_regular_file() && !entry.is_symlink();
    EXPECT_EQ(files, 2);
}

TEST_F(TreeCopyTest, EntriesOfAnotherOwnerStopTheCopy) {
    EXPECT_THROW(copyTreeOwnedBy(root + "/src/app", root + "/dst", ::getuid() + 1, 0755), SecurityError);
}

TEST_F(TreeCopyTest, TopLevelLinkAndExistingDestinationAreRefused) {
    fs::create_symlink(root + "/src/app", root + "/src/link");
    EXPECT_THROW(copyTreeOwnedBy(root + "/src/link", root + "/dst", ::getuid(), 0755), FileError);
    fs::create_directories(root + "/taken");
    EXPECT_THROW(copyTreeOwnedBy(root + "/src/app", root + "/taken", ::getuid(), 0755), FileError);
}
