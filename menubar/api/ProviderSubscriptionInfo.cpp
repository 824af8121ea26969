/*
 * Reads a subscription's figures from a header text or from JSON and derives day counts from them.
 * The two inputs differ in strictness: parseHeader skips malformed parts and takes unreadable
 * numbers as 0, while decode requires four of the keys. The day counts rely on 0 or less meaning
 * "not set". toJson writes the same keys that decode reads, so a record survives the round trip.
 */
#include "menubar/api/ProviderSubscriptionInfo.h"

#include "common/bytes/ByteCountText.h"
#include "common/subscriptions/SubscriptionFigures.h"

#include <QStringList>

#include <charconv>
#include <limits>

namespace tarnwick::api {

namespace {

// Being the largest value, it makes a test such as "fewer than 7 days left" false without a
// separate check for no expiry.
constexpr qint64 kNoExpiry = std::numeric_limits<qint64>::max();

// Spaces and tabs and the other space separators, but not line breaks.
bool isBlank(QChar c) {
    // Tab is a control character, not a space separator, so it needs its own test.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Unlike QString::trimmed this keeps line breaks, so a figure ending in one is later read as 0.
// Text of blanks alone becomes empty.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// An optional sign and decimal digits only, within 64 bits; anything else reads as 0.
qint64 parseFigure(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    // Qt may drop or replace characters outside Latin-1: the size comparison catches a dropped
    // one, and a replacement '?' fails the digit scan below.
    if (text.isEmpty() || bytes.size() != text.size())
        return 0;
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (first == last)
        return 0;
    quint64 magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    // Unsigned from_chars accepts no sign, so "+-5" is an error, and stopping before the end
    // rejects trailing text: "12abc" gives 0, not 12.
    if (error != std::errc() || end != last)
        return 0;
    if (negative) {
        // The lowest qint64 has a magnitude one above the highest, 9223372036854775808. It is
        // returned by name because negating it as a qint64 would overflow.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return 0;
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(magnitude);
    }
    return magnitude > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(magnitude);
}

// The day `dayOfMonth` of the given month, or its last day when the month is shorter.
QDate dayInMonth(int year, int month, int dayOfMonth) {
    const QDate first(year, month, 1);
    return QDate(year, month, std::min(dayOfMonth, first.daysInMonth()));
}

} // namespace

std::optional<ProviderSubscriptionInfo> ProviderSubscriptionInfo::parseHeader(const QString& header) {
    ProviderSubscriptionInfo info;
    const QStringList components = header.split(QLatin1Char(';'));
    for (const QString& raw : components) {
        const QStringList parts = trimBlanks(raw).split(QLatin1Char('='));
        // Exactly one '=' is needed: "total" and "total=1=2" are both passed over, and the
        // remaining parts still count.
        if (parts.size() != 2)
            continue;
        const QString key = trimBlanks(parts.at(0)).toLower();
        // The last of a repeated key wins even when unreadable: "total=5; total=x" leaves 0.
        const qint64 number = parseFigure(trimBlanks(parts.at(1)));
        if (key == QLatin1String("upload"))
            info.Upload = number;
        else if (key == QLatin1String("download"))
            info.Download = number;
        else if (key == QLatin1String("total"))
            info.Total = number;
        else if (key == QLatin1String("expire"))
            info.Expire = number;
        else if (key == QLatin1String("reset") || key == QLatin1String("reset_day"))
            info.Reset = number;
    }
    // Reset is left out of this test, so "reset_day=15" alone yields nothing.
    if (info.Upload <= 0 && info.Download <= 0 && info.Total <= 0 && info.Expire <= 0)
        return std::nullopt;
    return info;
}

QString ProviderSubscriptionInfo::formatBytes(qint64 bytes) {
    return tarnwick::bytes::quotaText(bytes);
}

qint64 ProviderSubscriptionInfo::daysUntilExpiry(const QDateTime& now) const {
    if (Expire <= 0)
        return kNoExpiry;
    return subscriptions::wholeDaysUntil(now, Expire);
}

qint64 ProviderSubscriptionInfo::daysUntilReset(const QDateTime& now) const {
    if (Reset <= 0)
        return 0;
    if (Reset <= 31) {
        // A reset day ("reset_day=15"): the next such day of the month after today.
        const QDate today = now.toLocalTime().date();
        const int day = int(Reset);
        QDate next = dayInMonth(today.year(), today.month(), day);
        // Today itself doesn't count: on the 15th, day 15 means next month's.
        if (next <= today) {
            // QDate::addMonths clamps to the month's end, so no short month is jumped. From 31
            // January in a common year with Reset 31, it gives 28 February, the day is cut to 28,
            // and the result is 28 days.
            const QDate following = today.addMonths(1);
            next = dayInMonth(following.year(), following.month(), day);
        }
        return today.daysTo(next);
    }
    const qint64 days = subscriptions::wholeDaysUntil(now, Reset);
    // A moment already past gives 0, the same as no reset at all.
    return days < 1 ? 0 : days;
}

ProviderSubscriptionInfo ProviderSubscriptionInfo::decode(json::JsonObjectReader& r) {
    ProviderSubscriptionInfo info;
    info.Upload = r.required<qint64>(QStringLiteral("Upload"));
    info.Download = r.required<qint64>(QStringLiteral("Download"));
    info.Total = r.required<qint64>(QStringLiteral("Total"));
    info.Expire = r.required<qint64>(QStringLiteral("Expire"));
    info.Reset = r.optional<qint64>(QStringLiteral("Reset")).value_or(0);
    info.providerName = r.optional<QString>(QStringLiteral("providerName"));
    return info;
}

ProviderSubscriptionInfo ProviderSubscriptionInfo::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ProviderSubscriptionInfo"),
                              &ProviderSubscriptionInfo::decode);
}

QJsonObject ProviderSubscriptionInfo::toJson() const {
    QJsonObject object{
        {QStringLiteral("Upload"), Upload}, {QStringLiteral("Download"), Download},
        {QStringLiteral("Total"), Total},   {QStringLiteral("Expire"), Expire},
        {QStringLiteral("Reset"), Reset},
    };
    // Left out when unset, which decode reads back as unset.
    if (providerName)
        object.insert(QStringLiteral("providerName"), *providerName);
    return object;
}

} // namespace tarnwick::api
