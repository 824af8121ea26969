// The number texts of the status item and the statistics row, the same under a German locale,
// and the subscription card's texts, colours and bar.
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/shell/MenuResourceView.h"
#include "menubar/shell/StatusItemView.h"
#include "menubar/shell/SubscriptionTrafficView.h"

#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

// An input and the exact text it must give. The loops trace the value, so a failure names its row.
struct TextCase {
    qint64 value;
    const char* text;
};

// Runs the body once in the C locale and once with German as the default (decimal comma).
class FormattersTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Saved before the change, since QLocale() copies the current default. Both the Qt default
        // and the C library's LC_NUMERIC are switched, because number formatting can follow either
        // one.
        previous = QLocale();
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
        std::setlocale(LC_NUMERIC, GetParam()); // stays "C" where the locale is not installed
    }
    // Without this the German decimal comma would carry over into later tests of the same process.
    void TearDown() override {
        QLocale::setDefault(previous);
        std::setlocale(LC_NUMERIC, "C");
    }
    QLocale previous;
};

TEST_P(FormattersTest, StatusItemSpeed) {
    // Values are in KB. The unit and the number of decimals follow the value before rounding:
    // 102399 / 1024 is 99.999, still below 100, so it keeps one decimal and reads 100.0, while
    // 102400 is exactly 100 and has none. In the same way 1048575 rounds to 1024MB/s, and one more
    // gives 1.0GB/s. A negative value stays in KB.
    const TextCase cases[] = {
        {0, "0KB/s"},          {1023, "1023KB/s"},  {1024, "1.0MB/s"},     {102300, "99.9MB/s"},
        {102399, "100.0MB/s"}, {102400, "100MB/s"}, {1048575, "1024MB/s"}, {1048576, "1.0GB/s"},
        {-5, "-5KB/s"},        {5000, "4.9MB/s"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(StatusItemView::formatSpeed(c.value), c.text);
    }
}

TEST_P(FormattersTest, StatisticsSpeed) {
    // Here values below 10 MB/s have two decimals, those from 10 one, and those from 100 none:
    // 10239 / 1024 is 9.999 and reads 10.00, 10240 reads 10.0. There is no GB step, so 1048576
    // stays 1024 MB/s.
    const TextCase cases[] = {
        {0, "0 KB/s"},        {1023, "1023 KB/s"},  {1024, "1.00 MB/s"},    {10239, "10.00 MB/s"},
        {10240, "10.0 MB/s"}, {102400, "100 MB/s"}, {1048576, "1024 MB/s"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MenuResourceView::formatSpeed(c.value), c.text);
    }
}

TEST_P(FormattersTest, StatisticsMemoryAndBytes) {
    EXPECT_EQ(MenuResourceView::formatMemory(std::nullopt), "0 MB");
    // Values are in bytes, and MB have no decimals. 1073741823 is one byte short of a GB, so it
    // stays in MB and rounds up to 1024. No reading at all, above, gives the same text as zero.
    const TextCase memory[] = {
        {0, "0 MB"},
        {1048575, "1 MB"},
        {157286400, "150 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
    };
    for (const TextCase& c : memory) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MenuResourceView::formatMemory(c.value), c.text);
    }
    // KB is the smallest unit, so zero reads 0.0 KB, and GB the largest: 5497558138880 /
    // 1073741824 is 5120 GB, with no step to TB.
    const TextCase bytes[] = {
        {0, "0.0 KB"},       {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {5497558138880, "5120.0 GB"},
    };
    for (const TextCase& c : bytes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MenuResourceView::formatBytes(c.value), c.text);
    }
}

// Runs every TEST_P above once per locale against the same expected texts, so a decimal comma
// fails the second run.
INSTANTIATE_TEST_SUITE_P(Locales, FormattersTest, ::testing::Values("C", "de_DE"));

class SubscriptionCardTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::setLanguage("en"); }
    // A fixed moment, from which the expiry dates are also derived, so the day counts do not
    // depend on when or in which time zone the tests run.
    const QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(12, 0));
    static constexpr qint64 GiB = 1024LL * 1024 * 1024;

    // Splits `used` over the first two fields without losing an odd byte: 6999 becomes 3499 and
    // 3500. Zero for `expire` or `reset` means there is none.
    api::ProviderSubscriptionInfo info(qint64 used, qint64 total, qint64 expire = 0, qint64 reset = 0) const {
        return api::ProviderSubscriptionInfo{used / 2, used - used / 2, total,
                                             expire,   reset,           QString("Airport")};
    }
};

// The provider's name comes from the profile: shown isolated on one line in both menu forms.
TEST_F(SubscriptionCardTest, TheProviderNameIsShownIsolatedOnOneLine) {
    api::ProviderSubscriptionInfo hostile = info(0, 100);
    // U+202E turns the text after it right to left, and the line break would split the row. The
    // expected text comes from shownName itself, so this checks that the card uses it, not what it
    // returns.
    hostile.providerName = QString(QChar(0x202E)) + "Airport\nB";
    EXPECT_EQ(SubscriptionTrafficCard::from(hostile, now).providerName,
              names::shownName(*hostile.providerName));
}

TEST_F(SubscriptionCardTest, UsageColourTextsAndBar) {
    struct Case {
        const char* name;
        qint64 used;
        qint64 total;
        MenuColor color;
        double remaining;
    };
    // The colour changes at exactly 70 % and 90 % used. The remaining part is 1 - used / total,
    // held at 0: 12000 of 10000 would give -0.2. A total of zero gives a full green bar instead of
    // a division.
    const Case cases[] = {
        {"nothing used", 0, 10 * GiB, MenuColor::green, 1.0},
        {"just under 70 %", 6999, 10000, MenuColor::green, 0.3001},
        {"exactly 70 %", 7000, 10000, MenuColor::orange, 0.3},
        {"exactly 90 %", 9000, 10000, MenuColor::red, 0.1},
        {"over the total", 12000, 10000, MenuColor::red, 0.0},
        {"no total", 3 * GiB, 0, MenuColor::green, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubscriptionTrafficCard card = SubscriptionTrafficCard::from(info(c.used, c.total), now);
        EXPECT_EQ(card.usageColor, c.color);
        EXPECT_NEAR(card.remainingFraction, c.remaining, 1e-9);
    }
    // Without a total the amount is what has been used; with one it is what remains, so the
    // overdrawn card below shows zero bytes.
    const SubscriptionTrafficCard unlimited = SubscriptionTrafficCard::from(info(3 * GiB, 0), now);
    EXPECT_EQ(unlimited.totalText, "/ ∞");
    EXPECT_EQ(unlimited.amountText, api::ProviderSubscriptionInfo::formatBytes(3 * GiB));
    EXPECT_TRUE(unlimited.remainingLabel.isEmpty());
    const SubscriptionTrafficCard over = SubscriptionTrafficCard::from(info(12000, 10000), now);
    EXPECT_EQ(over.amountText, api::ProviderSubscriptionInfo::formatBytes(0));
    EXPECT_EQ(over.totalText, "/ " + api::ProviderSubscriptionInfo::formatBytes(10000));
    EXPECT_EQ(over.remainingLabel, i18n::localized("subscription_traffic.remaining_short"));
}

TEST_F(SubscriptionCardTest, ExpiryAndReset) {
    const qint64 inThreeDays = now.addDays(3).toSecsSinceEpoch();
    const qint64 inThirtyDays = now.addDays(30).toSecsSinceEpoch();
    const qint64 yesterday = now.addDays(-1).toSecsSinceEpoch();

    const SubscriptionTrafficCard never = SubscriptionTrafficCard::from(info(0, 100), now);
    EXPECT_EQ(never.expiryText, i18n::localized("subscription_traffic.never_expires"));
    EXPECT_EQ(never.expiryColor, MenuColor::green);
    EXPECT_EQ(never.symbol, "airplane");
    EXPECT_EQ(never.symbolColor, MenuColor::secondaryLabel);
    EXPECT_TRUE(never.resetText.isEmpty());

    // Three days left already counts as soon and thirty, below, does not; the limit between them
    // is not pinned down here.
    const SubscriptionTrafficCard soon = SubscriptionTrafficCard::from(info(0, 100, inThreeDays), now);
    EXPECT_EQ(soon.expiryText, i18n::localized("subscription_traffic.days_left").arg(3));
    EXPECT_EQ(soon.expiryColor, MenuColor::orange);
    EXPECT_EQ(soon.symbolColor, MenuColor::orange);

    // The 15 is a day of the month, not a number of days: from 10 March it is five days away.
    const SubscriptionTrafficCard later = SubscriptionTrafficCard::from(info(0, 100, inThirtyDays, 15), now);
    EXPECT_EQ(later.expiryColor, MenuColor::label);
    EXPECT_EQ(later.symbolColor, MenuColor::secondaryLabel);
    EXPECT_EQ(later.resetText, i18n::localized("subscription_traffic.reset_days").arg(5)); // the 15th

    // An expiry in the past changes the symbol as well as the colours.
    const SubscriptionTrafficCard expired = SubscriptionTrafficCard::from(info(0, 100, yesterday), now);
    EXPECT_EQ(expired.expiryText, i18n::localized("subscription_traffic.expired"));
    EXPECT_EQ(expired.expiryColor, MenuColor::red);
    EXPECT_EQ(expired.symbol, "airplane.departure");
    EXPECT_EQ(expired.symbolColor, MenuColor::red);
}

} // namespace
} // namespace tarnwick::shell
