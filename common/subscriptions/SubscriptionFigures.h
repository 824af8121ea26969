#pragma once
// Day counts of a subscription's traffic figures, shared by the tray menu and the
// dashboard's provider cards and configuration cards.

#include <QDateTime>
#include <QString>

namespace tarnwick::subscriptions {

// Whole calendar days from `from` to the moment `toSecs` (seconds since 1970 UTC) in the local
// time zone, toward zero (negative once it has passed). A day may have 23 or 25 hours; moments
// beyond the calendar's range fall back to 86,400-second days.
qint64 wholeDaysUntil(const QDateTime& from, qint64 toSecs);

} // namespace tarnwick::subscriptions
