// The card's figures (usage colour, remaining bar, expiry), the CIDR check of the IP prefix
// dialog, the sheets' decisions and the credentials' split, as plain functions.
#include "dashboard/configs/AdvancedSettingsModel.h"
#include "dashboard/configs/CidrText.h"
#include "dashboard/configs/ConfigCardFigures.h"
#include "dashboard/configs/ConfigSheets.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::configs;

namespace {

// Passing nullopt leaves a figure missing, which the functions below treat differently from a
// figure of 0. The expiry is left at its default.
ConfigItem subscription(std::optional<std::int64_t> used, std::optional<std::int64_t> total) {
    ConfigItem item;
    item.displayName = "Sub";
    item.fileName = "sub.yaml";
    item.isSubscription = true;
    item.trafficUsed = used;
    item.trafficTotal = total;
    return item;
}

} // namespace

TEST(ConfigCardFigures, UsageColourTruncatesThePercentageFirst) {
    struct Case {
        std::int64_t used;
        std::int64_t total;
        UsageLevel level;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The steps lie at 70 and 90 whole percent. 6999 of 10000 is 69.99 %, cut to 69 and still
    // green, and 8999 is cut to 89 and still orange; rounding would move both up a colour.
    for (const Case& c : {Case{6999, 10000, UsageLevel::green}, Case{7000, 10000, UsageLevel::orange},
                          Case{8999, 10000, UsageLevel::orange}, Case{9000, 10000, UsageLevel::red},
                          Case{0, 1000, UsageLevel::green}, Case{1000, 1000, UsageLevel::red},
                          // Far above the total: no overflow, red.
                          Case{max, 1, UsageLevel::red}, Case{-5, 1000, UsageLevel::green}}) {
        EXPECT_EQ(usageLevel(subscription(c.used, c.total)), c.level) << c.used << "/" << c.total;
    }
    // Without figures, or a total below 1, nothing is used.
    EXPECT_EQ(usageLevel(subscription(std::nullopt, 100)), UsageLevel::green);
    // A total of 0 must be caught before the percentage is worked out, or it would divide by zero.
    EXPECT_EQ(usageLevel(subscription(500, 0)), UsageLevel::green);
    EXPECT_EQ(usagePercent(subscription(500, 0)), 0);
}

TEST(ConfigCardFigures, RemainingBarShowsWhatIsLeftAndSurvivesExtremes) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    EXPECT_DOUBLE_EQ(remainingFraction(0, 1000), 1.0);
    // (1000 − 350) / 1000 leaves 0.65.
    EXPECT_DOUBLE_EQ(remainingFraction(350, 1000), 0.65);
    EXPECT_DOUBLE_EQ(remainingFraction(1000, 1000), 0.0);
    // Using more than the total would give a negative share, (1000 − 5000) / 1000 = −4, so the
    // result stops at 0.
    EXPECT_DOUBLE_EQ(remainingFraction(5000, 1000), 0.0);
    // total − used would overflow: an empty bar, never undefined arithmetic.
    EXPECT_DOUBLE_EQ(remainingFraction(min, max), 0.0);
    EXPECT_DOUBLE_EQ(remainingFraction(max, 1), 0.0);
    // The other end is held too: 1100 / 1000 would be 1.1 and overfill the bar.
    EXPECT_DOUBLE_EQ(remainingFraction(-100, 1000), 1.0);

    // The bar needs a subscription, both figures and a total of at least 1; each check below takes
    // one of these away.
    EXPECT_TRUE(showsRemainingBar(subscription(0, 1)));
    EXPECT_FALSE(showsRemainingBar(subscription(0, 0)));
    EXPECT_FALSE(showsRemainingBar(subscription(std::nullopt, 10)));
    ConfigItem local = subscription(0, 10);
    local.isSubscription = false;
    EXPECT_FALSE(showsRemainingBar(local));

    // A total of 0 still shows its text.
    EXPECT_EQ(trafficText(subscription(350, 1000)), "350 B / 1000 B");
    EXPECT_EQ(trafficText(subscription(0, 0)), "0 B / 0 B");
    // With one figure missing there is no text at all, rather than half of one.
    EXPECT_EQ(trafficText(subscription(1, std::nullopt)), "");
}

TEST(ConfigCardFigures, ExpiryTextCountsWholeCalendarDays) {
    // Noon keeps the cases five hours either side on the same date, 07:00 and 17:00.
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    const qint64 at = now.toSecsSinceEpoch();
    struct Case {
        qint64 expire;
        const char* text;
    };
    // The cases fit whole 24-hour spans cut toward zero. 36 hours on is 1 day although the date is
    // then 12 March; five hours either way is 0 and reads as today; 30 hours ago is −1 and has
    // expired. Zero and negative stamps mean no expiry, while 5000 is a real moment in 1970.
    for (const Case& c :
         {Case{0, "Never expires"}, Case{-10, "Never expires"}, Case{at + 36 * 3600, "Exp. 1d"},
          Case{at + 5 * 3600, "Expires today"}, Case{at - 5 * 3600, "Expires today"},
          Case{at - 30 * 3600, "Expired"}, Case{at + 12 * 86400 + 60, "Exp. 12d"}, Case{5000, "Expired"}}) {
        EXPECT_EQ(expiryText(c.expire, now), QString::fromLatin1(c.text)) << c.expire - at;
    }
}

TEST(CidrCheck, AcceptsAddressesWithLengthsInRangeOnly) {
    for (const char* good : {"192.168.1.0/24", "10.0.0.100/32", "172.16.0.0/16", "192.168.1.5/24",
                             "0.0.0.0/0", "::1/128", "fe80::/10", "2001:db8::/32"}) {
        EXPECT_TRUE(isValidCIDR(QString::fromLatin1(good))) << good;
    }
    // The length must be plain digits, without sign, space or trailing letter, and one too big for
    // 64 bits must fail instead of wrapping into range. Short forms such as 127.1, which some
    // system parsers take, are refused, as are host names.
    for (const char* bad : {"10.0.0.0/33", "::/129", "1.2.3.4//8", "1.2.3.4/+8", "1.2.3.4/-8", "256.1.1.1/8",
                            "1.2.3.4/99999999999999999999", "1.2.3.4", "/8", "1.2.3.4/", "1.2.3.4/ 8",
                            "1.2.3.4/8a", " 1.2.3.4/8", "127.1/8", "1.2.3.4/8/8", "host/8", ""}) {
        EXPECT_FALSE(isValidCIDR(QString::fromLatin1(bad))) << bad;
    }
    // A NUL inside the address does not cut it short.
    EXPECT_FALSE(isValidCIDR(QString::fromLatin1("1.2.3.4\0junk/8", 14)));
}

TEST(SheetDecisions, AddSendsTheTrimmedAddressAndTheHostForABlankName) {
    const auto request =
        addSubscriptionRequest("  http://127.0.0.1:8080/s?t=1\n", "", UpdateInterval::oneDay);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://127.0.0.1:8080/s?t=1");
    // The host alone serves as the name; the port 8080 is left out.
    EXPECT_EQ(request->name, "127.0.0.1");
    EXPECT_EQ(request->updateInterval, 86400);

    EXPECT_EQ(addSubscriptionRequest("https://sub.example/x", "   ", UpdateInterval::disabled)->name,
              "sub.example");
    const auto named = addSubscriptionRequest("https://sub.example/x", " Work ", UpdateInterval::disabled);
    // Trimming decides whether a name is blank, but a name that is not blank is passed on with its
    // spaces.
    EXPECT_EQ(named->name, " Work ");
    EXPECT_EQ(named->updateInterval, 0);
    // In turn: no scheme, blank, two schemes other than http and https, and a scheme without a
    // host.
    for (const char* refused : {"foo", "   \n", "ftp://sub.example/x", "file:///etc/passwd", "http://"})
        EXPECT_FALSE(addSubscriptionRequest(QString::fromLatin1(refused), "", UpdateInterval::oneDay))
            << refused;

    EXPECT_FALSE(isUsableSubscriptionName(""));
    EXPECT_FALSE(isUsableSubscriptionName("   "));
    EXPECT_TRUE(isUsableSubscriptionName(" a "));
}

TEST(SheetDecisions, RenameKeepsTheOldExtension) {
    ConfigItem work;
    work.displayName = "work";
    work.fileName = "work.yaml";
    struct Case {
        const char* typed;
        bool offered;
        const char* fileName;
    };
    // The old extension is added unless the typed name already ends in exactly that, case
    // included, so home.yml becomes home.yml.yaml. Whether a rename is offered depends on the
    // trimmed text against the display name: " work " equals work and is not offered, while
    // work.yaml differs and is, although the file name stays the same.
    for (const Case& c : {Case{"home", true, "home.yaml"}, Case{"home.yaml", true, "home.yaml"},
                          Case{"home.yml", true, "home.yml.yaml"}, Case{"home.YAML", true, "home.YAML.yaml"},
                          Case{" work ", false, "work.yaml"}, Case{"Work", true, "Work.yaml"},
                          Case{"work.yaml", true, "work.yaml"}, Case{"  ", false, ".yaml"}}) {
        EXPECT_EQ(canRename(work, QString::fromLatin1(c.typed)), c.offered) << c.typed;
        // File names in rows that are not offered are never compared.
        if (c.offered) {
            EXPECT_EQ(renamedFileName(work.fileName, QString::fromLatin1(c.typed)), c.fileName) << c.typed;
        }
    }
    EXPECT_EQ(renamedFileName("a.yml", "b"), "b.yml");
}

TEST(Credentials, ComposeAndSplitAtTheFirstColon) {
    // One filled half is enough to bring the colon; with both empty the result is empty, not a
    // lone colon.
    EXPECT_EQ(composeAuthentication("a", ""), "a:");
    EXPECT_EQ(composeAuthentication("", "b"), ":b");
    EXPECT_EQ(composeAuthentication("a", "b"), "a:b");
    EXPECT_EQ(composeAuthentication("", ""), "");
    using Pair = std::pair<QString, QString>;
    // The password may contain colons, the user name may not: x:y:z gives x and y:z.
    EXPECT_EQ(splitAuthentication("x:y:z"), Pair("x", "y:z"));
    EXPECT_EQ(splitAuthentication(":pass"), Pair("", "pass"));
    EXPECT_EQ(splitAuthentication("user:"), Pair("user", ""));
    // Text without a colon is not taken for a user name; both halves come back empty.
    EXPECT_EQ(splitAuthentication("nocolon"), Pair("", ""));
    EXPECT_EQ(splitAuthentication(""), Pair("", ""));
}
