/*
 * Exercises how subscription records, profile sources and update intervals turn into JSON or
 * seconds and back, and then how a store loads, cleans and saves its list on disk. The conversion
 * tests work on values in memory alone. The store tests each get a fresh temporary data folder,
 * put profile files and a subscriptions file in it, call load or save, and judge the result by the
 * list, the bytes on disk and the captured log lines. A profile file has to exist before a load,
 * because records without one are dropped.
 */
#include "common/json/JsonDecodeError.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tarnwick::profiles;
using tarnwick::test::LogCapture;
using tarnwick::test::TempDir;

namespace {

// Contains hex letters in lower case, so a test that expects the upper-case form can tell whether
// the id was converted on writing.
const QUuid kId1 = QUuid::fromString(QStringLiteral("0b9b5ea8-6e3c-4a71-9a4f-3c2b1d0e9f81"));
const QUuid kId2 = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000abcd"));

// Fills every member, the optional ones included, so that a round trip compared with this value
// notices any member that gets lost. Tests for absent members start here and reset what they don't
// want.
SubscriptionInfo fullRecord() {
    SubscriptionInfo info;
    info.id = kId1;
    info.name = QStringLiteral("机场");
    info.url = QStringLiteral("https://example.com/sub?token=x");
    info.updateInterval = 86400;
    // The half second checks that fractions survive: one day and 500 ms after 2001-01-01 00:00 UTC
    // is written as 86400.5.
    info.lastUpdated = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC);
    info.profileFileName = SubscriptionInfo::profileFileNameFor(kId1);
    info.trafficInfo = ProviderSubscriptionInfo{100, 200, 1000, 1700000000, 0, std::nullopt};
    return info;
}

// Declaration order matters: the folder path is derived from tmp and the store is built on the
// folder, so tmp must be constructed first and destroyed last.
struct SubscriptionStoreFixture : ::testing::Test {
    TempDir tmp;
    DataFolder folder{tmp.filePath("data")};
    SubscriptionStore store{folder};

    QString file() const { return folder.subscriptionsFilePath(); }
    void writeFile(const QByteArray& bytes) const { TempDir::writeFile(file(), bytes); }
    void addProfile(const QString& name) const { TempDir::writeFile(folder.profilePath(name), "a: 1\n"); }
    QStringList keptAside() const {
        return QDir(folder.root()).entryList({"subscriptions.json.corrupt-*"}, QDir::Files);
    }
    // Builds one record by hand instead of through the encoder, so load tests don't depend on the
    // code that writes. The id comes out in lower case, unlike the encoder's output, and the
    // optional members are absent. Output is compact, which lets callers join records with commas
    // or replace an exact piece of text.
    static QByteArray record(const QUuid& id, const QString& name, const QString& fileName) {
        return QJsonDocument(QJsonObject{{"id", id.toString(QUuid::WithoutBraces)},
                                         {"name", name},
                                         {"url", "https://example.com/" + name},
                                         {"updateInterval", 3600},
                                         {"profileFileName", fileName}})
            .toJson(QJsonDocument::Compact);
    }
};

} // namespace

TEST(SubscriptionInfoJson, WritesUpperCaseIdsAndDatesInSecondsSince2001AndReadsThemBack) {
    const SubscriptionInfo info = fullRecord();
    const QJsonObject object = encodeSubscriptionInfo(info);
    EXPECT_EQ(object.value("id").toString(), "0B9B5EA8-6E3C-4A71-9A4F-3C2B1D0E9F81");
    EXPECT_EQ(object.value("profileFileName").toString(),
              "subscription_0B9B5EA8-6E3C-4A71-9A4F-3C2B1D0E9F81.yaml");
    EXPECT_DOUBLE_EQ(object.value("lastUpdated").toDouble(), 86400.5);
    // Six values went in but five keys come out: the zero for Reset is written, while the empty
    // optional leaves no key. QJsonObject returns its keys sorted.
    EXPECT_EQ(object.value("trafficInfo").toObject().keys(),
              (QStringList{"Download", "Expire", "Reset", "Total", "Upload"}));
    EXPECT_EQ(decodeSubscriptionInfo(object, "s"), info);
}

TEST(SubscriptionInfoJson, OptionalMembersAreLeftOutAndReadAsNone) {
    SubscriptionInfo info = fullRecord();
    info.lastUpdated.reset();
    info.trafficInfo.reset();
    const QJsonObject object = encodeSubscriptionInfo(info);
    EXPECT_FALSE(object.contains("lastUpdated"));
    EXPECT_FALSE(object.contains("trafficInfo"));
    // An explicit null must read the same as a missing member, and an unknown member must be
    // ignored rather than refused.
    QJsonObject withNulls = object;
    withNulls.insert("lastUpdated", QJsonValue::Null);
    withNulls.insert("trafficInfo", QJsonValue::Null);
    withNulls.insert("somethingNew", 1);
    EXPECT_EQ(decodeSubscriptionInfo(withNulls, "s"), info);
}

// Each case changes a single member of a record that is otherwise good, so a throw can be put down
// to that member.
TEST(SubscriptionInfoJson, RefusesRecordsWithMissingOrMistypedMembers) {
    const QJsonObject good = encodeSubscriptionInfo(fullRecord());
    struct Case {
        const char* name;
        QJsonObject object;
    };
    auto without = [&](const char* key) {
        QJsonObject o = good;
        o.remove(key);
        return o;
    };
    // Inserting under an existing key replaces its value, so the object still holds one entry for
    // that key.
    auto with = [&](const char* key, QJsonValue value) {
        QJsonObject o = good;
        o.insert(key, value);
        return o;
    };
    const Case cases[] = {
        {"no profileFileName", without("profileFileName")},
        {"no id", without("id")},
        {"interval as text", with("updateInterval", "3600")},
        {"id not a UUID", with("id", "not-a-uuid")},
        {"traffic without Total",
         with("trafficInfo", QJsonObject{{"Upload", 1}, {"Download", 1}, {"Expire", 0}})},
        {"date out of range", with("lastUpdated", 1e300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeSubscriptionInfo(c.object, "s"), tarnwick::json::JsonDecodeError);
    }
}

TEST(ProfileSourceJson, WritesBothCasesAndAcceptsExactlyOneKnownKey) {
    EXPECT_EQ(ProfileSource::local().toJson(), (QJsonObject{{"local", QJsonObject()}}));
    EXPECT_EQ(ProfileSource::subscription(kId1).toJson(),
              (QJsonObject{{"subscription", QJsonObject{{"_0", "0B9B5EA8-6E3C-4A71-9A4F-3C2B1D0E9F81"}}}}));
    // Only known keys count towards the limit of one: "other" beside "local" is tolerated, yet
    // "other" alone is refused below because it leaves zero known keys.
    EXPECT_EQ(ProfileSource::fromJson(QJsonObject{{"local", QJsonObject()}, {"other", 1}}, "p"),
              ProfileSource::local());
    EXPECT_EQ(ProfileSource::fromJson(ProfileSource::subscription(kId2).toJson(), "p"),
              ProfileSource::subscription(kId2));

    const QJsonObject refused[] = {
        {{"local", QJsonObject()}, {"subscription", QJsonObject{{"_0", uuidText(kId1)}}}},
        {{"other", QJsonObject()}},
        {},
    };
    for (const QJsonObject& object : refused) {
        SCOPED_TRACE(QJsonDocument(object).toJson().toStdString());
        // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
        // Two known keys, none and an empty object must all give the same text.
        try {
            ProfileSource::fromJson(object, "p");
            ADD_FAILURE() << "accepted";
        } catch (const tarnwick::json::JsonDecodeError& error) {
            EXPECT_EQ(error.problem(), "Invalid number of keys found, expected one.");
        }
    }
    // Here the key count is right and the payload is at fault, first with "_0" missing and then
    // with text that is no UUID, so only the exception type is checked.
    EXPECT_THROW(ProfileSource::fromJson(QJsonObject{{"subscription", QJsonObject()}}, "p"),
                 tarnwick::json::JsonDecodeError);
    EXPECT_THROW(ProfileSource::fromJson(QJsonObject{{"subscription", QJsonObject{{"_0", "x"}}}}, "p"),
                 tarnwick::json::JsonDecodeError);
}

TEST(UpdateIntervals, MapSecondsBackToChoicesAndFallBackToOneDay) {
    EXPECT_EQ(allUpdateIntervals().size(), 7);
    EXPECT_EQ(allUpdateIntervals().first(), UpdateInterval::disabled);
    struct Case {
        double seconds;
        UpdateInterval interval;
    };
    // Only an exact match selects a choice. 7200 lies between choices, 3600.5 is not rounded to
    // one hour, and -1 does not count as disabled; all three become one day.
    const Case cases[] = {{172800, UpdateInterval::twoDays}, {0, UpdateInterval::disabled},
                          {7200, UpdateInterval::oneDay},    {-1, UpdateInterval::oneDay},
                          {604800, UpdateInterval::oneWeek}, {3600.5, UpdateInterval::oneDay}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(updateIntervalFrom(c.seconds), c.interval);
    }
    // Holds only while every choice has its own number of seconds; two choices sharing one would
    // map back to the same interval and fail here.
    for (UpdateInterval interval : allUpdateIntervals())
        EXPECT_EQ(updateIntervalFrom(updateIntervalSeconds(interval)), interval);
    EXPECT_EQ(updateIntervalKey(UpdateInterval::twelveHours), "update_interval.twelve_hours");
    EXPECT_NE(updateIntervalDisplayName(UpdateInterval::oneHour), "update_interval.one_hour");
}

TEST_F(SubscriptionStoreFixture, MissingFileLeavesTheListEmptyWithoutLogging) {
    // Capturing has to start before the load, otherwise a logged line would be missed and the
    // check for silence would prove nothing.
    LogCapture log;
    store.loadSubscriptions();
    EXPECT_TRUE(store.subscriptions().isEmpty());
    EXPECT_TRUE(log.matching("[Subscription]").isEmpty());
}

TEST_F(SubscriptionStoreFixture, SavesSortedPrettyJsonAndLoadsItBack) {
    // Without this profile file the reload at the end would drop the record as an orphan and
    // return an empty list.
    addProfile(SubscriptionInfo::profileFileNameFor(kId1));
    store.subscriptions().append(fullRecord());
    LogCapture log;
    store.saveSubscriptions();
    EXPECT_TRUE(log.contains("<DEBUG> [Subscription] Subscriptions saved"));

    const QString text = QString::fromUtf8(TempDir::readFile(file()));
    EXPECT_TRUE(text.startsWith("[\n    {\n")) << text.toStdString();
    const QStringList keys{"\"id\"",          "\"lastUpdated\"",    "\"name\"", "\"profileFileName\"",
                           "\"trafficInfo\"", "\"updateInterval\"", "\"url\""};
    // Compares the position of each key with the one before it. A later key that is missing gives
    // -1 and fails as well.
    for (qsizetype i = 1; i < keys.size(); ++i)
        EXPECT_LT(text.indexOf(keys[i - 1]), text.indexOf(keys[i])) << keys[i].toStdString();

    SubscriptionStore reloaded(folder);
    reloaded.loadSubscriptions();
    EXPECT_EQ(reloaded.subscriptions(), QList<SubscriptionInfo>{fullRecord()});
}

TEST_F(SubscriptionStoreFixture, UnreadableFileLoadsEmptyAndIsKeptAsideBeforeTheNextSave) {
    // The result is still valid JSON, but the record lacks its required profileFileName, so the
    // failure comes from decoding the record and not from parsing the text.
    const QByteArray bad =
        "[" + record(kId1, "a", "a.yaml").replace("\"profileFileName\":\"a.yaml\"", "\"x\":1") + "]";
    writeFile(bad);
    LogCapture log;
    store.loadSubscriptions();
    EXPECT_TRUE(store.subscriptions().isEmpty());
    ASSERT_EQ(log.matching("<ERROR> [Subscription] Load failed: ").size(), 1)
        << log.entries().join("\n").toStdString();
    EXPECT_EQ(TempDir::readFile(file()), bad); // loading never touches the file

    // The list is empty after the failed load, so this save would replace the user's data with an
    // empty array. The old bytes must therefore turn up unchanged in a
    // subscriptions.json.corrupt-* file.
    store.saveSubscriptions();
    const QStringList aside = keptAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TempDir::readFile(folder.root() + "/" + aside.first()), bad);
    EXPECT_EQ(TempDir::readFile(file()).trimmed(), "[\n]");
}

TEST_F(SubscriptionStoreFixture, OrphansAreDroppedInOrderAndSavedOnce) {
    addProfile("keep.yaml");
    // The orphans stand on both sides of the kept record, so removal has to cope with the first
    // and last positions and log them in file order.
    const QByteArray original = "[" + record(kId1, "gone one", "gone1.yaml") + "," +
                                record(QUuid::createUuid(), "kept", "keep.yaml") + "," +
                                record(kId2, "gone two", "gone2.yaml") + "]";
    writeFile(original);
    LogCapture log;
    store.loadSubscriptions();
    ASSERT_EQ(store.subscriptions().size(), 1);
    EXPECT_EQ(store.subscriptions().first().name, "kept");
    // The count of 3 is taken before cleaning, and one save line follows both removals rather than
    // one for each.
    EXPECT_EQ(log.entries().filter("[Subscription]"),
              (QStringList{"<INFO> [Subscription] Loaded 3 subscriptions",
                           "<INFO> [Subscription] Cleaned orphan subscription: gone one",
                           "<INFO> [Subscription] Cleaned orphan subscription: gone two",
                           "<DEBUG> [Subscription] Subscriptions saved"}));
    SubscriptionStore reloaded(folder);
    reloaded.loadSubscriptions();
    EXPECT_EQ(reloaded.subscriptions(), store.subscriptions());
}

TEST_F(SubscriptionStoreFixture, NothingIsWrittenWhenEveryProfileIsThere) {
    addProfile("a.yaml");
    // The extra spaces inside the brackets differ from the indented form a save produces, so even
    // a rewrite with the same content would change the bytes and be noticed.
    const QByteArray original = "[ " + record(kId1, "a", "a.yaml") + " ]";
    writeFile(original);
    LogCapture log;
    store.loadSubscriptions();
    EXPECT_EQ(store.subscriptions().size(), 1);
    EXPECT_EQ(TempDir::readFile(file()), original);
    EXPECT_EQ(log.entries().filter("[Subscription]"),
              QStringList{"<INFO> [Subscription] Loaded 1 subscription"});
}

TEST_F(SubscriptionStoreFixture, RecordsPointingOutsideProfilesCountAsOrphans) {
    // The file really exists in the data folder, so the record is not dropped merely for lack of
    // such a file. Dropping it must also leave the file itself alone.
    TempDir::writeFile(tmp.filePath("data/outside.yaml"), "a: 1\n");
    writeFile("[" + record(kId1, "escape", "../outside.yaml") + "]");
    store.loadSubscriptions();
    EXPECT_TRUE(store.subscriptions().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("data/outside.yaml")));
}

TEST_F(SubscriptionStoreFixture, FindsRecordsById) {
    store.subscriptions().append(fullRecord());
    // ASSERT ends the test on a null result, which keeps the next line from dereferencing it.
    ASSERT_NE(store.find(kId1), nullptr);
    EXPECT_EQ(store.find(kId1)->name, "机场");
    EXPECT_EQ(store.find(kId2), nullptr);
}
