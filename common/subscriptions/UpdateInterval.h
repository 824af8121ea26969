#pragma once
// How often a subscription is refreshed: the choices the tray's dialogs and the dashboard's
// subscription sheets offer, in menu order.

#include <QList>
#include <QString>

namespace tarnwick {

enum class UpdateInterval { disabled, oneHour, sixHours, twelveHours, oneDay, twoDays, oneWeek };

QList<UpdateInterval> allUpdateIntervals();
double updateIntervalSeconds(UpdateInterval interval);
// The localisation key, e.g. "update_interval.one_day".
QString updateIntervalKey(UpdateInterval interval);
// The localised text of the key.
QString updateIntervalDisplayName(UpdateInterval interval);
// Exact match on the seconds; anything else (negative, fractional, NaN) is oneDay.
UpdateInterval updateIntervalFrom(double seconds);

} // namespace tarnwick
