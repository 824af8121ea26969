// The dashboard's identity figures and badges over signed identity files.
#include "dashboard/identity/IdentityDataService.h"
#include "common/i18n/Localization.h"
#include "tests/dashboard/identity/IdentityKit.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::dashboard::identity;
using tarnwick::test::atSeconds;
using tarnwick::test::IdentityKit;

namespace {

constexpr double kDay = 86400;
// 2025-01-02 00:00:00 UTC.
constexpr double kJan2nd2025 = 1735776000;

// Expected texts are looked up by key, so rewording a translation does not break the tests.
QString tr(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}
QString hours(qint64 n) {
    return QString::number(n) + " " + tr("identity.unit.hours");
}
QString days(qint64 n) {
    return QString::number(n) + " " + tr("identity.unit.days");
}

// Each test gets its own kit and a clock that starts at midnight UTC on 2 January 2025, so day
// counts and unlock times can be stated exactly.
class IdentityServiceTest : public ::testing::Test {
protected:
    // Dates are shown in local time, so the zone is fixed. Berlin is an hour ahead of UTC in
    // winter, which keeps midnight UTC on the same calendar day. tzset makes the C library take up
    // the new value.
    static void SetUpTestSuite() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void SetUp() override { i18n::setLanguage(QStringLiteral("en")); }

    // A record that earns no badge: 42 launches are under 100, 7200 seconds are under 360000, and
    // the first launch was one day ago, exactly on the early bird limit. Tests change single
    // fields from here, so a badge that appears comes from that change.
    IdentitySettings record() const {
        IdentitySettings r;
        r.firstLaunchTimestamp = 1735689600; // 2025-01-01 00:00:00 UTC: no early bird
        r.launchCount = 42;
        r.totalRunTimeSeconds = 7200;
        r.displayName = "Ada";
        r.identityCode = "#TW-123456";
        return r;
    }

    IdentityKit kit;
    async::ManualClock clock{atSeconds(kJan2nd2025)};
};

} // namespace

TEST_F(IdentityServiceTest, AVerifiedFileShowsItsFiguresAndAMismatchShowsDefaultsUntilFixed) {
    kit.writeSigned(record());
    auto service = kit.makeService(clock, "Full Name");
    EXPECT_EQ(service->launchCount(), 42);
    EXPECT_EQ(service->identityCode(), "#TW-123456");
    EXPECT_EQ(service->daysSinceFirstLaunch(), 1);
    EXPECT_EQ(service->rawDisplayName(), "Ada");
    EXPECT_EQ(service->displayName(), "A***");
    EXPECT_EQ(service->formattedTotalRunTime(), hours(2));

    // One character of the signature changed.
    QJsonObject edited = kit.fileObject();
    QString s = edited.value("s").toString();
    // A Q becomes R and anything else becomes Q, so the signature differs whatever it held before.
    s[10] = s[10] == QChar('Q') ? QChar('R') : QChar('Q');
    edited.insert("s", s);
    kit.writeRaw(QJsonDocument(edited).toJson());
    // Kept to show further down that a file failing its check is left as it is, not overwritten
    // with defaults.
    const QByteArray tampered = kit.fileBytes();

    // The spy must exist before loadData, or it would miss the signal.
    QSignalSpy changed(service.get(), &IdentityDataService::changed);
    service->loadData();
    EXPECT_GE(changed.count(), 1);
    // The figures drop back to defaults; those of the last good read are not kept.
    EXPECT_EQ(service->launchCount(), 0);
    EXPECT_EQ(service->identityCode(), "-");
    EXPECT_EQ(service->daysSinceFirstLaunch(), 0);
    EXPECT_EQ(service->formattedFirstLaunchDate(), "-");
    EXPECT_EQ(service->userTitle(), tr("identity.rank.rookie"));
    EXPECT_EQ(service->rawDisplayName(), "Full Name"); // the account's name when none is stored
    EXPECT_EQ(service->formattedTotalRunTime(), hours(0));
    EXPECT_TRUE(service->unlockedBadges().isEmpty());
    EXPECT_EQ(kit.fileBytes(), tampered);

    // The next refresh reads the file again.
    kit.writeSigned(record());
    service->loadData();
    EXPECT_EQ(service->launchCount(), 42);
}

TEST_F(IdentityServiceTest, QualifyingBadgesAreStoredOnceWithOneTime) {
    IdentitySettings r = record();
    // 2024 was a leap year, so the clock stands 366 + 1 = 367 days later: enough for the
    // anniversary, and the launch is before 2025 for the early bird.
    r.firstLaunchTimestamp = 1704067200; // 2024-01-01 00:00:00 UTC
    r.launchCount = 100;
    r.totalRunTimeSeconds = 360000;
    kit.writeSigned(r);

    // The service comes back with the file read and the new badges already saved; no loadData call
    // is needed before looking at the file.
    auto service = kit.makeService(clock);
    const QJsonObject file = kit.fileObject();
    const QJsonObject d = file.value("d").toObject();
    EXPECT_EQ(d.value("unlockedBadges").toArray(),
              (QJsonArray{"endurance", "speedster", "anniversary", "earlyBird"}));
    const QJsonObject times = d.value("badgeUnlockTimes").toObject();
    ASSERT_EQ(times.size(), 4);
    // Badges found in the same pass share one time, the clock's.
    for (const QString& key : times.keys())
        EXPECT_EQ(times.value(key).toDouble(), kJan2nd2025) << key.toStdString();
    EXPECT_EQ(file.value("v").toInt(), 1);
    // Rebuilds the record that should have been saved and signs it separately, which shows that
    // the stored signature covers the new badges and their times.
    IdentitySettings stored = r;
    stored.unlockedBadges = {"endurance", "speedster", "anniversary", "earlyBird"};
    for (const QString& badge : stored.unlockedBadges)
        stored.badgeUnlockTimes.insert(badge, kJan2nd2025);
    EXPECT_EQ(file.value("s").toString(), kit.signatureOf(stored));

    EXPECT_EQ(service->userTitle(), tr("identity.rank.legend"));
    // 360000 seconds are 100 hours, shown as 4 whole days.
    EXPECT_EQ(service->formattedTotalRunTime(), days(4));
    EXPECT_EQ(service->formattedFirstLaunchDate(), "2024.01.01");
    EXPECT_EQ(service->anniversaryBadges(), 1);
    EXPECT_EQ(service->daysSinceFirstLaunch(), 367);
    EXPECT_EQ(service->unlockedBadges(),
              (QList<Badge>{Badge::endurance, Badge::speedster, Badge::anniversary, Badge::earlyBird}));
    EXPECT_EQ(service->badgeUnlockTimes().value(Badge::earlyBird), kJan2nd2025);

    // Nothing new: no write at all.
    const QByteArray before = kit.fileBytes();
    // The modification time catches a rewrite with identical bytes, which comparing the content
    // would miss.
    const QDateTime modified = QFileInfo(kit.filePath()).lastModified();
    // With the clock an hour on, badges stamped a second time would carry a different time and
    // change the bytes.
    clock.advance(std::chrono::hours(1));
    service->loadData();
    EXPECT_EQ(kit.fileBytes(), before);
    EXPECT_EQ(QFileInfo(kit.filePath()).lastModified(), modified);
}

TEST_F(IdentityServiceTest, AnUnorderedListWithAnUnknownNameIsRewrittenOnceAndSurvivesTheTraysSave) {
    IdentitySettings r = record();
    // With 42 launches and two hours of running, this record qualifies for neither real badge.
    // They stay because they are already stored: a badge once unlocked is not taken away.
    r.unlockedBadges = {"speedster", "endurance", "bogus"};
    r.badgeUnlockTimes = {{"speedster", 1700000000.5}, {"endurance", 1700000001.25}, {"bogus", 1700000002}};
    kit.writeSigned(r);

    IdentitySettingsStore tray = kit.makeTrayStore();
    IdentitySettings trayCopy = tray.load(); // older than what the dashboard is about to write

    auto service = kit.makeService(clock);
    IdentitySettings expected = r;
    // The list is put in its fixed order and the unknown name dropped, while the map of times
    // stays untouched.
    expected.unlockedBadges = {"endurance", "speedster"};
    EXPECT_EQ(kit.makeTrayStore().load(), expected); // every time entry kept, "bogus"'s too
    const QByteArray once = kit.fileBytes();
    // The cleaned list must count as unchanged on the next read, or every refresh would write the
    // file again.
    service->loadData();
    EXPECT_EQ(kit.fileBytes(), once);

    trayCopy.totalRunTimeSeconds += 5000;
    // The tray's copy still holds the unordered list with "bogus". After its save the file has the
    // extra 5000 seconds but keeps the dashboard's cleaned list, so a stale copy does not undo the
    // badge save.
    tray.save(trayCopy);
    expected.totalRunTimeSeconds += 5000;
    EXPECT_EQ(kit.makeTrayStore().load(), expected);
    service->loadData();
    EXPECT_EQ(service->unlockedBadges(), (QList<Badge>{Badge::endurance, Badge::speedster}));
}

TEST_F(IdentityServiceTest, ABareRecordIsShownAndSignedOnlyByABadgeSave) {
    IdentitySettings r = record();
    // The encoded record alone, without a signature around it.
    const QByteArray bare = QJsonDocument(encodeIdentitySettings(r)).toJson();
    kit.writeRaw(bare);
    auto service = kit.makeService(clock);
    EXPECT_EQ(service->launchCount(), 42);
    // Reading alone does not sign: with no new badge the file stays the same byte for byte.
    EXPECT_EQ(kit.fileBytes(), bare);

    // 150 launches earn the speedster badge, and saving it turns the bare record into a signed
    // file.
    r.launchCount = 150;
    kit.writeRaw(QJsonDocument(encodeIdentitySettings(r)).toJson());
    service->loadData();
    EXPECT_EQ(service->unlockedBadges(), QList<Badge>{Badge::speedster});
    EXPECT_EQ(kit.fileObject().value("s").toString().size(), 44);
    // The tray's store must be able to read what the dashboard signed.
    EXPECT_EQ(kit.makeTrayStore().load().unlockedBadges, QStringList{"speedster"});
}

TEST_F(IdentityServiceTest, RanksFollowTheDayCount) {
    // The days on either side of each step: ranks change at 7, 30, 90 and 365 days.
    const struct {
        int days;
        const char* rank;
    } cases[] = {{6, "identity.rank.rookie"},   {7, "identity.rank.copilot"},  {29, "identity.rank.copilot"},
                 {30, "identity.rank.captain"}, {89, "identity.rank.captain"}, {90, "identity.rank.senior"},
                 {364, "identity.rank.senior"}, {365, "identity.rank.legend"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        IdentitySettings r = record();
        // Just past the day count's start, or just before the next (6 days 23 hours counts 6).
        r.firstLaunchTimestamp = kJan2nd2025 - c.days * kDay - 23 * 3600;
        kit.writeSigned(r);
        auto service = kit.makeService(clock);
        EXPECT_EQ(service->daysSinceFirstLaunch(), c.days);
        EXPECT_EQ(service->userTitle(), tr(c.rank));
        EXPECT_EQ(rankKey(c.days), c.rank);
        // The anniversary badge starts on the same day as the top rank; 364 days and 23 hours are
        // not enough.
        EXPECT_EQ(service->unlockedBadges().contains(Badge::anniversary), c.days >= 365);
    }
    EXPECT_EQ(rankKey(730), "identity.rank.legend");
}

TEST_F(IdentityServiceTest, RunTimeTexts) {
    // Below 86400 seconds the text is in whole hours, from there on in whole days, both rounded
    // down: 86399 gives 23 hours and 172799 still 1 day. Negative values and NaN count as zero.
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {0, hours(0)},
        {86399, hours(23)},
        {86400, days(1)},
        {90000, days(1)},
        {172799, days(1)},
        {-5, hours(0)},
        {std::numeric_limits<double>::quiet_NaN(), hours(0)},
        {-std::numeric_limits<double>::infinity(), hours(0)},
        // Clamped to the 64-bit maximum of hours before the conversion.
        {1e300, days(std::numeric_limits<qint64>::max() / 24)},
        {std::numeric_limits<double>::infinity(), days(std::numeric_limits<qint64>::max() / 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formattedRunTime(c.seconds), c.text);
    }
    IdentitySettings r = record();
    // The same extreme value taken through encoding, signing and reading, to show that it survives
    // the file and still passes the endurance threshold.
    r.totalRunTimeSeconds = 1e300;
    kit.writeSigned(r);
    auto service = kit.makeService(clock);
    EXPECT_EQ(service->formattedTotalRunTime(), days(std::numeric_limits<qint64>::max() / 24));
    EXPECT_TRUE(service->unlockedBadges().contains(Badge::endurance));
}

TEST_F(IdentityServiceTest, BadgeThresholds) {
    // Each limit is tried from both sides: 100 launches and 360000 seconds are enough, while the
    // early bird needs a launch strictly before 1735689600. The launch time 1736000000 lies after
    // that limit and even after the clock, so neither early bird nor anniversary can slip into
    // those rows. A first launch of 0 means not recorded, not 1970, and earns nothing.
    const struct {
        const char* name;
        double firstLaunch;
        qint64 launches;
        double runTime;
        QList<Badge> badges;
    } cases[] = {
        {"99 launches", 1736000000, 99, 0, {}},
        {"100 launches", 1736000000, 100, 0, {Badge::speedster}},
        {"run time short", 1736000000, 1, 359999, {}},
        {"run time", 1736000000, 1, 360000, {Badge::endurance}},
        {"first launch at 2025", 1735689600, 1, 0, {}},
        {"half a second before", 1735689599.5, 1, 0, {Badge::earlyBird}},
        {"not recorded", 0, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdentitySettings r = record();
        r.firstLaunchTimestamp = c.firstLaunch;
        r.launchCount = c.launches;
        r.totalRunTimeSeconds = c.runTime;
        kit.writeSigned(r);
        auto service = kit.makeService(clock);
        EXPECT_EQ(service->unlockedBadges(), c.badges);
    }
}

TEST_F(IdentityServiceTest, FirstLaunchEdges) {
    // The day count and the date fail separately. A launch in the future counts 0 days but still
    // shows its date, ten days after 2 January; zero, negative and unrepresentable times show a
    // dash. Days are full spans of 86400 seconds, not calendar days, so 86399 seconds count 0
    // although the date is already the day before.
    const struct {
        const char* name;
        double firstLaunch;
        qint64 days;
        const char* date;
    } cases[] = {
        {"none", 0, 0, "-"},
        {"future", kJan2nd2025 + 10 * kDay, 0, "2025.01.12"},
        {"negative", -5, 0, "-"},
        {"beyond year 9999", 1e300, 0, "-"},
        {"one second short of a day", kJan2nd2025 - kDay + 1, 0, "2025.01.01"},
        {"a day", kJan2nd2025 - kDay, 1, "2025.01.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdentitySettings r = record();
        r.firstLaunchTimestamp = c.firstLaunch;
        kit.writeSigned(r);
        auto service = kit.makeService(clock);
        EXPECT_EQ(service->daysSinceFirstLaunch(), c.days);
        EXPECT_EQ(service->formattedFirstLaunchDate(), c.date);
        // No row reaches 365 days, not even those with a negative or huge timestamp.
        EXPECT_EQ(service->anniversaryBadges(), 0);
    }
}

TEST(IdentityNames, MaskKeepsTheFirstWholeCharacter) {
    // Three stars whatever the length, so the mask does not show how long the name is.
    EXPECT_EQ(maskedName("Ada"), "A***");
    EXPECT_EQ(maskedName(""), "***");
    // A visible character can span several UTF-16 units: two for E with a combining accent, five
    // for the joined emoji below. Cutting after the first unit would lose the accent or break the
    // emoji.
    EXPECT_EQ(maskedName(QString::fromUtf8("E\u0301va")), QString::fromUtf8("E\u0301***"));
    EXPECT_EQ(maskedName(QString::fromUtf8("李雷")), QString::fromUtf8("李***"));
    EXPECT_EQ(maskedName(QString::fromUtf8("👩‍💻 dev")), QString::fromUtf8("👩‍💻***"));
}

TEST(IdentityNames, UnlockCaptionsAreLocalDates) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // One o'clock in the morning in Berlin, so the same day. Month and day have no leading zeros
    // here, unlike the first launch date.
    EXPECT_EQ(unlockDateText(1741305600), "2025/3/7"); // 2025-03-07 00:00 UTC
    EXPECT_EQ(unlockDateText(std::numeric_limits<double>::infinity()), "-");
}

TEST_F(IdentityServiceTest, TheFiguresFollowTheFileWhateverWritesIt) {
    // No file, not even its folder yet: the tray app writes it after the dashboard has read.
    auto service = kit.makeService(clock, "Full Name");
    EXPECT_EQ(service->identityCode(), "-");
    kit.writeSigned(record());
    // loadData is not called: the service has to notice the file by itself. qWaitFor keeps the
    // event loop running meanwhile and returns as soon as the condition holds; 10000 milliseconds
    // is only the limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->identityCode() == "#TW-123456"; }, 10000));
    EXPECT_EQ(service->launchCount(), 42);
    // And every later save, the file replaced whole.
    IdentitySettings later = record();
    // A second change matters because a watch tied to the old file can be lost when that file is
    // replaced.
    later.launchCount = 43;
    kit.writeSigned(later);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->launchCount() == 43; }, 10000));
}
