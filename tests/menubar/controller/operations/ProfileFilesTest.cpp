// The small pieces the operations share: the bypass-list text, profile file names and the copy
// of an imported profile.
#include "menubar/controller/operations/ProfileFileName.h"
#include "menubar/controller/operations/ProfileImport.h"
#include "menubar/controller/operations/ProxyExceptionText.h"
#include "menubar/profiles/ProfileError.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::controller;
using tarnwick::kDefaultProxyExceptionsText;
using tarnwick::test::TempDir;

namespace {

// Checks the bypass-list parser and joiner, the test for a profile file name and the copy of a
// profile, each called directly without a controller. The first two run as tables: a row holds the
// input and the wanted result, and its name becomes the end of the test's name. The copy runs on
// real files in a temporary folder, because its outcome depends on what each path is on disk.
struct ExceptionTextCase {
    const char* name;
    QString text;
    QStringList expected;
};

class ExceptionText : public ::testing::TestWithParam<ExceptionTextCase> {};

TEST_P(ExceptionText, ParsesAsTheUserMeantIt) {
    EXPECT_EQ(parseProxyExceptions(GetParam().text), GetParam().expected);
}

// Commas and line breaks both separate entries, blanks are cut only at an entry's ends, and empty
// entries are dropped: " a.com ,, b.com " gives a.com and b.com, while "a b.com" stays one entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionText,
    ::testing::Values(
        ExceptionTextCase{"PaddedWithDoubleComma", " a.com ,, b.com ", {"a.com", "b.com"}},
        ExceptionTextCase{"Tabs", "\ta.com\t,\tb.com", {"a.com", "b.com"}},
        ExceptionTextCase{"OnlyCommasAndBlanks", " , ,\t, ", {}}, ExceptionTextCase{"Empty", "", {}},
        ExceptionTextCase{"InnerBlanksKept", "a b.com, c", {"a b.com", "c"}},
        ExceptionTextCase{"OrderAndDuplicatesKept", "b, a, b", {"b", "a", "b"}},
        ExceptionTextCase{"OnePerLine", "a.com\nb.com\r\nc.com\n", {"a.com", "b.com", "c.com"}},
        ExceptionTextCase{"LinesAndCommasMixed", "a.com,\n b.com ,c.com", {"a.com", "b.com", "c.com"}},
        ExceptionTextCase{"Default", "localhost, 127.0.0.1, *.local", defaultProxyExceptions()}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ExceptionTextJoin, JoinsWithCommaAndSpace) {
    EXPECT_EQ(joinProxyExceptions({"a", "b"}), "a, b");
    // Ties the default list to the default text. Together with the Default row above, changing one
    // of the two alone makes a test fail.
    EXPECT_EQ(joinProxyExceptions(defaultProxyExceptions()), kDefaultProxyExceptionsText);
}

struct NameCase {
    const char* name;
    QString fileName;
    bool accepted;
};

class ProfileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProfileName, OnlyBareYamlNamesPass) {
    EXPECT_EQ(isProfileFileName(GetParam().fileName), GetParam().accepted);
}

// The Nul row passes its length because the literal holds a zero byte: "a", the zero and the five
// characters of ".yaml" make 7. Without it the string would end after "a" and be refused merely
// for having no extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileName,
    ::testing::Values(NameCase{"Yaml", "a.yaml", true}, NameCase{"Yml", "work.yml", true},
                      NameCase{"DotsInside", "a.b.yaml", true}, NameCase{"ParentFolder", "../a.yaml", false},
                      NameCase{"Subfolder", "x/a.yaml", false}, NameCase{"Absolute", "/etc/a.yaml", false},
                      NameCase{"OtherExtension", "a.json", false},
                      NameCase{"UpperCaseExtension", "a.YAML", false},
                      NameCase{"OnlyExtension", ".yaml", false}, NameCase{"Empty", "", false},
                      NameCase{"DotDot", "..", false},
                      NameCase{"Nul", QString::fromUtf8("a\0.yaml", 7), false}),
    [](const auto& test) { return std::string(test.param.name); });

class ProfileCopy : public ::testing::Test {
protected:
    // Must stay declared before the two paths, whose initialisers call it.
    TempDir tmp;
    QString source = tmp.filePath("in/source.yaml");
    QString target = tmp.filePath("profiles/p.yaml");
};

TEST_F(ProfileCopy, ReplacesTheTargetWithTheSource) {
    TempDir::writeFile(source, "new: 1\n");
    TempDir::writeFile(target, "old: 1\n");
    EXPECT_EQ(copyProfileFile(source, target), ProfileCopyResult::copied);
    EXPECT_EQ(TempDir::readFile(target), "new: 1\n");
    EXPECT_EQ(TempDir::readFile(source), "new: 1\n");
}

TEST_F(ProfileCopy, TheSameFileIsLeftAsItIs) {
    TempDir::writeFile(target, "mine: 1\n");
    EXPECT_EQ(copyProfileFile(target, target), ProfileCopyResult::alreadyInPlace);
    EXPECT_EQ(TempDir::readFile(target), "mine: 1\n");
    // Reached through another path (a link to it): still the same file.
    ASSERT_TRUE(QFile::link(target, tmp.filePath("link.yaml")));
    // The two paths differ as text, so comparing strings would not find that they are one file.
    EXPECT_EQ(copyProfileFile(tmp.filePath("link.yaml"), target), ProfileCopyResult::alreadyInPlace);
    EXPECT_EQ(TempDir::readFile(target), "mine: 1\n");
}

TEST_F(ProfileCopy, RefusesWhatIsNotARegularFile) {
    TempDir::writeFile(target, "old: 1\n");
    const QString fifo = tmp.filePath("fifo.yaml");
    // Opening a FIFO that has no writer normally blocks, so the file type has to be checked before
    // a plain read or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(copyProfileFile(fifo, target), tarnwick::profiles::ProfileError);
    EXPECT_THROW(copyProfileFile(tmp.path(), target), tarnwick::profiles::ProfileError);
    EXPECT_THROW(copyProfileFile(tmp.filePath("missing.yaml"), target), tarnwick::profiles::ProfileError);
    // One check covers all three refusals: none may touch the target before the source is
    // accepted.
    EXPECT_EQ(TempDir::readFile(target), "old: 1\n");
}

} // namespace
