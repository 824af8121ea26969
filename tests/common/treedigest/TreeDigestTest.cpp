// The digest of an update's files: equal trees agree however they were made, any difference that
// would install something else shows, and nothing is followed or waited on.
#include "common/treedigest/TreeDigest.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::treedigest;
namespace fs = std::filesystem;

namespace {

// Each test gets a temporary folder of its own. Paths given to write and makeTree are relative to
// it, while digestOf takes full ones.
class TreeDigestTest : public ::testing::Test {
protected:
    // Makes missing parent folders and replaces earlier contents, which the change cases rely on.
    // The stream is a temporary, closed at the end of the statement, so the bytes are written out
    // before digestOf reads them.
    void write(const std::string& relative, const std::string& contents) const {
        const fs::path full = root + "/" + relative;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << contents;
    }

    // The reference tree: two files, an empty folder and a link, under `top`.
    void makeTree(const std::string& top) const {
        write(top + "/bin/app", "program");
        write(top + "/share/a.txt", "a");
        fs::create_directories(root + "/" + top + "/empty");
        fs::create_symlink("../bin/app", root + "/" + top + "/share/link");
    }

    tarnwick::test::TempDir temp;
    // Must stay declared after temp, because members are initialised in declaration order.
    std::string root = temp.path().toStdString();
};

} // namespace

TEST_F(TreeDigestTest, EqualTreesAgreeWhateverTheirNameOrModes) {
    makeTree("one");
    // The same entries made in another order, under another name, with other modes.
    fs::create_directories(root + "/two/empty");
    fs::create_directories(root + "/two/share");
    fs::create_symlink("../bin/app", root + "/two/share/link");
    write("two/share/a.txt", "a");
    write("two/bin/app", "program");
    ::chmod((root + "/two/bin/app").c_str(), 0700);

    const std::string digest = digestOf(root + "/one");
    EXPECT_TRUE(isDigest(digest)) << digest;
    EXPECT_EQ(digestOf(root + "/two"), digest);
    EXPECT_EQ(digestOf(root + "/two/"), digest);
}

TEST_F(TreeDigestTest, EveryDifferenceThatInstallsSomethingElseShows) {
    makeTree("base");
    const std::string base = digestOf(root + "/base");
    // Each change gets the name of a fresh copy of the reference tree. Two cases would slip past a
    // plain hash of names and bytes: the link becomes a file holding its own target text, so path
    // and text stay the same; and "program" + "a" becomes "programa" + "", so the joined contents
    // are equal and just the file boundary moves.
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"file contents", [&](const std::string& t) { write(t + "/share/a.txt", "b"); }},
        {"file grown", [&](const std::string& t) { write(t + "/share/a.txt", "a\n"); }},
        {"file renamed",
         [&](const std::string& t) {
             fs::rename(root + "/" + t + "/share/a.txt", root + "/" + t + "/share/b.txt");
         }},
        {"file added", [&](const std::string& t) { write(t + "/empty/x", ""); }},
        {"empty folder removed", [&](const std::string& t) { fs::remove(root + "/" + t + "/empty"); }},
        {"link target",
         [&](const std::string& t) {
             fs::remove(root + "/" + t + "/share/link");
             fs::create_symlink("/etc/passwd", root + "/" + t + "/share/link");
         }},
        {"link made a file",
         [&](const std::string& t) {
             fs::remove(root + "/" + t + "/share/link");
             write(t + "/share/link", "../bin/app");
         }},
        {"contents moved between files",
         [&](const std::string& t) {
             write(t + "/share/a.txt", "");
             write(t + "/bin/app", "programa");
         }},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copies are changed0, changed1 and so on. The top name does not enter the digest, so
        // a difference from base comes from the change itself.
        const std::string top = "changed" + std::to_string(made++);
        makeTree(top);
        c.change(top);
        EXPECT_NE(digestOf(root + "/" + top), base);
    }
}

TEST_F(TreeDigestTest, ASingleFileHasItsOwnDigestAndALinkIsNotFollowed) {
    write("file", "program");
    write("other", "program!");
    fs::create_symlink(root + "/file", root + "/link");
    EXPECT_TRUE(isDigest(digestOf(root + "/file")));
    EXPECT_NE(digestOf(root + "/file"), digestOf(root + "/other"));
    // The link leads to the very file it is compared with, so following it would give equal
    // digests.
    EXPECT_NE(digestOf(root + "/link"), digestOf(root + "/file"));
}

TEST_F(TreeDigestTest, WhatCannotBeReadWholeIsRefused) {
    makeTree("tree");
    // Opening a FIFO for reading with no writer blocks, so a digest that simply opened it would
    // hang here rather than fail.
    ASSERT_EQ(::mkfifo((root + "/tree/share/pipe").c_str(), 0600), 0);
    EXPECT_THROW(digestOf(root + "/tree"), TreeDigestError); // a FIFO is not waited on
    EXPECT_THROW(digestOf(root + "/missing"), TreeDigestError);
    EXPECT_THROW(digestOf(root + "/tree/.."), TreeDigestError);
    ::unlink((root + "/tree/share/pipe").c_str());
    // The pipe is gone and the tree can be read again, so the refusal has to come from the
    // callback returning true.
    EXPECT_THROW(digestOf(root + "/tree", [] { return true; }), TreeDigestError); // stopped
    // Makes 70 folders nested below deep, all ordinary ones, so it is the depth that is refused.
    std::string deep = "deep";
    for (int i = 0; i < 70; ++i)
        deep += "/d";
    fs::create_directories(root + "/" + deep);
    EXPECT_THROW(digestOf(root + "/deep"), TreeDigestError);
}

TEST(TreeDigestForm, OnlyTheWrittenFormIsADigest) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(isDigest("tree-sha256-v1:" + hex));
    // The accepted form is the prefix and exactly 64 lowercase hex digits. The refused texts cover
    // a missing or different prefix, 63 and 65 digits, capitals, a final "g" and another version.
    for (const std::string& text :
         {std::string(), hex, "sha256:" + hex, "tree-sha256-v1:" + std::string(63, 'a'),
          "tree-sha256-v1:" + std::string(65, 'a'), "tree-sha256-v1:" + std::string(64, 'A'),
          "tree-sha256-v1:" + std::string(63, 'a') + "g", "tree-sha256-v2:" + hex}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(isDigest(text));
    }
}

TEST_F(TreeDigestTest, AVisitorSeesEachEntryWithTheDigestOfTheBytesTakenIn) {
    makeTree("app");
    std::vector<std::string> seen;
    const std::string visited = digestOf(root + "/app", {}, [&](const WalkedEntry& entry) {
        // Indexed by the numeric value of Kind, so the letters must keep the order of its
        // enumerators: file, folder, link.
        const char* kinds[] = {"F ", "D ", "L "};
        seen.push_back(kinds[static_cast<int>(entry.kind)] + entry.relative + " " + entry.sha256);
    });
    EXPECT_EQ(visited, digestOf(root + "/app"));
    // The top folder comes first with an empty relative path, hence "D" and two spaces. A folder
    // precedes its contents, siblings come in name order, and folders and links have an empty
    // sha256.
    const std::vector<std::string> expected = {
        "D  ",
        "D bin ",
        "F bin/app 1310ca2c8932dbd118668bd97442558a3e1f546b5e15c69699dfbd6024f548d8",
        "D empty ",
        "D share ",
        "F share/a.txt ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
        "L share/link ",
    };
    EXPECT_EQ(seen, expected);

    // A visitor's refusal ends the walk.
    EXPECT_THROW(digestOf(root + "/app", {},
                          [](const WalkedEntry& entry) {
                              if (entry.kind == WalkedEntry::Kind::file)
                                  throw TreeDigestError(entry.relative + ": not what was unpacked");
                          }),
                 TreeDigestError);
}
