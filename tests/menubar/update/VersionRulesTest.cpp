/*
 * Pins down the rules for updates: how two version strings order, how a tag becomes a version,
 * which release asset can be installed, how a version is shown, how the JSON of a release is
 * decoded, and which archive entry names are refused. The larger rule sets are tables in which
 * each row is one call and its whole expected result, so a new rule is best added as a new row.
 * The tests share no state and can run in any order.
 */
#include "menubar/update/VersionRules.h"
#include "common/json/JsonDecodeError.h"
#include "menubar/update/ReleaseRecords.h"
#include "menubar/update/UpdateArchive.h"

#include <gtest/gtest.h>

namespace tarnwick::update {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    VersionOrder expected;
};

TEST(VersionRules, CompareVersions) {
    // The dotted numbers compare as integers, so 1.10.0 beats 1.9.0 because 10 is above 9, and
    // they settle the order before a suffix matters. With equal numbers, a version without a
    // suffix ranks above one that has it. Two suffixes compare by the integer left once "beta." is
    // gone: 2 is below 10, and beta.3 equals a bare 3. A missing component is not read as zero,
    // which puts 1.2 below 1.2.0.
    const VersionCase cases[] = {
        {"1.10.0", "1.9.0", VersionOrder::descending},
        {"1.9.0", "1.10.0", VersionOrder::ascending},
        {"2.0.0", "2.0.0-beta.1", VersionOrder::descending},
        {"2.0.0-beta.1", "2.0.0", VersionOrder::ascending},
        {"2.0.0-beta.2", "2.0.0-beta.10", VersionOrder::ascending},
        {"2.0.0-rc.1", "2.0.0-rc.2", VersionOrder::same}, // neither suffix is an integer: both 0
        {"1.2", "1.2.0", VersionOrder::ascending},
        {"1.2.0", "1.2.0", VersionOrder::same},
        {"-1.2.0", "1.2.0", VersionOrder::same}, // a leading "-" is dropped
        {"2.0.0-beta.3", "2.0.0-3", VersionOrder::same},
        {"2.0.0-beta.-1", "2.0.0-beta.0", VersionOrder::ascending},
        {"1.0.0-beta.1", "0.9.9", VersionOrder::descending},
        {"", "0.0.1", VersionOrder::ascending},
    };
    // The rows share one assertion, so the pair is printed to show which of them failed.
    for (const VersionCase& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(VersionRules, ReleaseVersionDropsEveryV) {
    EXPECT_EQ(releaseVersion("v1.4.0"), "1.4.0");
    // The v inside "dev" goes as well as the leading one, which leaves "de" in the result.
    EXPECT_EQ(releaseVersion("v2.0.0-dev.1"), "2.0.0-de.1");
}

struct AssetCase {
    const char* description;
    QList<ReleaseAsset> assets;
    // Empty when there is nothing to install, which includes an archive that lacks its checksum.
    std::optional<InstallableAsset> expected;
};

// Derives the link from the name, so an expected result can be written from the file name alone.
ReleaseAsset asset(const QString& name) {
    return {name, "https://example.org/d/" + name};
}

TEST(VersionRules, SelectDownloadAsset) {
    const QString tgz = "Tarnwick-2.0.0-linux-x86_64.tar.gz";
    const InstallableAsset chosen{"https://example.org/d/" + tgz, "https://example.org/d/" + tgz + ".sha256"};
    // An archive qualifies by the end of its name, compared with case, and by a second asset of
    // the same name plus ".sha256". The order of the archives decides between several: b's
    // checksum is listed before a's, yet a wins because its archive comes first.
    const AssetCase cases[] = {
        {"archive with its checksum", {asset(tgz), asset(tgz + ".sha256")}, chosen},
        {"checksum listed first", {asset(tgz + ".sha256"), asset(tgz)}, chosen},
        {"no checksum: nothing to install", {asset(tgz)}, std::nullopt},
        {"other architecture",
         {asset("Tarnwick-2.0.0-linux-arm64.tar.gz"), asset("Tarnwick-2.0.0-linux-arm64.tar.gz.sha256")},
         std::nullopt},
        {"disk image and zip of another system",
         {asset("app-x86_64.dmg"), asset("app-universal.zip")},
         std::nullopt},
        {"source only", {asset("Source.tar.gz")}, std::nullopt},
        {"ending compares with case",
         {asset("T-linux-x86_64.TAR.GZ"), asset("T-linux-x86_64.TAR.GZ.sha256")},
         std::nullopt},
        {"first qualifying in feed order",
         {asset("a-linux-x86_64.tar.gz"), asset("b-linux-x86_64.tar.gz"),
          asset("b-linux-x86_64.tar.gz.sha256"), asset("a-linux-x86_64.tar.gz.sha256")},
         InstallableAsset{"https://example.org/d/a-linux-x86_64.tar.gz",
                          "https://example.org/d/a-linux-x86_64.tar.gz.sha256"}},
        {"no assets", {}, std::nullopt},
    };
    for (const AssetCase& c : cases)
        EXPECT_EQ(selectDownloadAsset(c.assets, "x86_64"), c.expected) << c.description;
}

TEST(VersionRules, FormatVersion) {
    EXPECT_EQ(formatVersion("2.1.0-beta.4", QString("88")), "2.1.0 Beta 4 (88)");
    EXPECT_EQ(formatVersion("2.1.0-beta.4"), "2.1.0 Beta 4");
    EXPECT_EQ(formatVersion("2.1.0-BETA.4"), "2.1.0 Beta BETA.4"); // only the lower-case "beta." goes
    EXPECT_EQ(formatVersion("2.1.0", QString("88")), "2.1.0 (88)");
    // Without a hyphen there is no suffix to cut off, so the text stays whole, and "Beta " is
    // added with nothing after its blank.
    EXPECT_EQ(formatVersion("2.0.0beta"), "2.0.0beta Beta ");
    EXPECT_EQ(formatVersion("1.4.2", QString("57")), "1.4.2 (57)");
}

TEST(ReleaseRecords, DecodesTheFeedAndRefusesBrokenAnswers) {
    const QByteArray one = R"({"tag_name":"v1.2.0","name":"1.2.0","body":null,"html_url":"https://h/r",
        "published_at":"2025-03-05T10:00:00Z","prerelease":false,"draft":false,
        "assets":[{"name":"a.tar.gz","browser_download_url":"https://h/a","size":3}]})";
    const GitHubRelease release = GitHubRelease::decodeOne(one);
    EXPECT_EQ(release.tagName, "v1.2.0");
    EXPECT_FALSE(release.body.has_value());
    // Stops the test here if the date is absent, because the next line dereferences it.
    ASSERT_TRUE(release.publishedAt.has_value());
    // Converted to UTC first, so the machine's time zone cannot move the day: at UTC+14, 10:00Z is
    // already midnight on 6 March.
    EXPECT_EQ(release.publishedAt->toUTC().date(), QDate(2025, 3, 5));
    ASSERT_EQ(release.assets.size(), 1);
    // What encode() writes must decode to an equal record, with the absent body still absent.
    EXPECT_EQ(GitHubRelease::decodeOne(release.encode()), release);

    const char* broken[] = {
        R"({"name":"x","html_url":"u","prerelease":false,"assets":[]})",                // no tag
        R"({"tag_name":"v1","name":"x","html_url":"u","prerelease":"no","assets":[]})", // wrong type
        R"({"tag_name":"v1","name":"x","html_url":"u","prerelease":false,"assets":[{"name":"a"}]})",
        R"({"tag_name":"v1","name":"x","html_url":"u","prerelease":false,"assets":[],
            "published_at":"2025-03-05T10:00:00.123Z"})", // fractional seconds are refused
        R"([1,2])",
    };
    // The third text fails inside an asset that has only a name: one bad asset refuses the whole
    // release instead of being left out of it.
    for (const char* text : broken)
        EXPECT_THROW(GitHubRelease::decodeOne(text), json::JsonDecodeError) << text;
    // One undecodable element likewise fails the whole list.
    EXPECT_THROW(GitHubRelease::decodeList(R"([{"tag_name":1}])"), json::JsonDecodeError);
}

TEST(UpdateArchive, RefusesNamesThatLeaveTheFolder) {
    // An empty result means the entry is accepted; any other text means it is refused.
    EXPECT_TRUE(refusedEntry("Tarnwick/bin/Tarnwick").isEmpty());
    EXPECT_TRUE(refusedEntry("./bin/").isEmpty());
    // Two dots count only as a whole path component, not inside a name.
    EXPECT_TRUE(refusedEntry("a..b/c").isEmpty());
    EXPECT_FALSE(refusedEntry("/usr/bin/Tarnwick").isEmpty());
    EXPECT_FALSE(refusedEntry("../evil").isEmpty());
    EXPECT_FALSE(refusedEntry("a/../../evil").isEmpty());
    // Refused although it resolves to the folder itself: a ".." component is enough, wherever the
    // path ends up.
    EXPECT_FALSE(refusedEntry("a/..").isEmpty());
    EXPECT_FALSE(refusedEntry("").isEmpty());
}

} // namespace
} // namespace tarnwick::update
