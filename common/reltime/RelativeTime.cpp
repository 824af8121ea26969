/*
 * Turns the signed seconds between two moments into one whole unit and then into localized text.
 * formatRelative gets the unit from distanceOf and a formatter with its text cache from
 * formatterFor, and asks ICU only for a unit and offset it has not worded before. The caches are
 * thread-local, so they need no lock, and each thread fills its own.
 */
#include "common/reltime/RelativeTime.h"

#include <QHash>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace tarnwick::reltime {

namespace {

UDateRelativeDateTimeFormatterStyle icuStyle(RelativeStyle style) {
    switch (style) {
    case RelativeStyle::full:
        return UDAT_STYLE_LONG;
    case RelativeStyle::short_:
        return UDAT_STYLE_SHORT;
    case RelativeStyle::narrow:
        return UDAT_STYLE_NARROW;
    }
    return UDAT_STYLE_SHORT;
}

// A formatter and the texts it made: a table of thousands of rows repeats few distances.
struct CachedFormatter {
    // Null when ICU could not build one. The entry is kept all the same, so later calls do not try
    // again and get bare numbers.
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    QHash<qint64, QString> texts; // key: unit * 2^40 + offset
};

CachedFormatter& formatterFor(const QLocale& locale, RelativeStyle style) {
    // A table asks with the same locale and style row after row.
    struct Last {
        QLocale locale;
        RelativeStyle style = RelativeStyle::full;
        CachedFormatter* formatter = nullptr;
    };
    thread_local Last last;
    if (last.formatter && last.style == style && last.locale == locale)
        return *last.formatter;
    // Inserting into a std::map does not move its elements, and nothing erases from this one. The
    // pointer in `last` and the returned reference rely on that.
    thread_local std::map<std::tuple<QString, int>, CachedFormatter> formatters;
    const auto key = std::make_tuple(locale.bcp47Name(), static_cast<int>(style));
    auto it = formatters.find(key);
    if (it != formatters.end()) {
        last = {locale, style, &it->second};
        return it->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
        U_SUCCESS(status) ? icuLocale : icu::Locale::getRoot(), nullptr, icuStyle(style),
        UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        formatter.reset();
    CachedFormatter& made = formatters.emplace(key, CachedFormatter{std::move(formatter), {}}).first->second;
    last = {locale, style, &made};
    return made;
}

struct Distance {
    URelativeDateTimeUnit unit;
    qint64 offset;
};

// Divides the magnitude and puts the sign back afterwards, so both directions round toward zero:
// -119 seconds gives -1 minute. A month counts as 30 days and a year as 365, so 29 days are 4
// weeks and 364 days are 12 months.
Distance distanceOf(qint64 seconds) {
    const qint64 magnitude = std::llabs(seconds);
    const qint64 sign = seconds < 0 ? -1 : 1;
    if (magnitude < 60)
        return {UDAT_REL_UNIT_SECOND, seconds};
    if (magnitude < 3600)
        return {UDAT_REL_UNIT_MINUTE, sign * (magnitude / 60)};
    if (magnitude < 86400)
        return {UDAT_REL_UNIT_HOUR, sign * (magnitude / 3600)};
    if (magnitude < 7 * 86400)
        return {UDAT_REL_UNIT_DAY, sign * (magnitude / 86400)};
    if (magnitude < 30 * 86400)
        return {UDAT_REL_UNIT_WEEK, sign * (magnitude / (7 * 86400))};
    if (magnitude < 365 * 86400)
        return {UDAT_REL_UNIT_MONTH, sign * (magnitude / (30 * 86400))};
    return {UDAT_REL_UNIT_YEAR, sign * (magnitude / (365 * 86400))};
}

} // namespace

QString formatRelative(const QDateTime& date, const QDateTime& now, RelativeStyle style,
                       const QLocale& locale) {
    const Distance d = distanceOf(now.secsTo(date));
    CachedFormatter& cached = formatterFor(locale, style);
    // The unit fills the bits from 40 up and the signed offset is added, so -5 in unit u gives u *
    // 2^40 - 5. Units cannot collide while offsets stay below 2^39 in magnitude.
    const qint64 key = (qint64(d.unit) << 40) + d.offset;
    if (const auto found = cached.texts.constFind(key); found != cached.texts.cend())
        return *found;
    QString text;
    if (cached.formatter) {
        icu::UnicodeString out;
        UErrorCode status = U_ZERO_ERROR;
        // Zero is "0 sec. ago", not "in 0 sec.": a moment equal to now has just happened. ICU
        // reads the direction from the sign bit.
        const double offset = d.offset == 0 ? -0.0 : double(d.offset);
        cached.formatter->formatNumeric(offset, d.unit, out, status);
        if (U_SUCCESS(status))
            text = QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }
    // Without a formatter, or after a failed call, the signed number alone is the text, such as
    // "-5". It is cached like the others.
    if (text.isEmpty())
        text = QString::number(d.offset);
    cached.texts.insert(key, text);
    return text;
}

} // namespace tarnwick::reltime
