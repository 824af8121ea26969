#pragma once
// "5 min. ago", "in 2 hr.": a moment described against another in the user's language, over
// ICU's relative date-time formatter. One formatter per thread, locale and style is kept.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tarnwick::reltime {

enum class RelativeStyle {
    full,   // "5 minutes ago"
    short_, // "5 min. ago" (the connections table)
    narrow, // "5m ago" where the language has it
};

// The largest whole unit of the distance (seconds up to years), negative offsets in the past.
// Any thread.
QString formatRelative(const QDateTime& date, const QDateTime& now, RelativeStyle style,
                       const QLocale& locale = QLocale());

} // namespace tarnwick::reltime
