#pragma once
// What a configuration card shows of a subscription's figures: the usage colour, the share of the
// quota left, the expiry text. Plain functions of the item and the moment given.

#include "dashboard/shell/state/ToolbarTypes.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::dashboard::configs {

enum class UsageLevel { green, orange, red };

// Whole percent used, truncated; 0 without figures or with a total below 1. Used far above the
// total stays a large finite number instead of overflowing.
double usagePercent(const ConfigItem& item);
// Red from 90 %, orange from 70 %, else green; the percentage is truncated first.
UsageLevel usageLevel(const ConfigItem& item);

// Whether the card draws the remaining-traffic bar: a subscription with used figures and a total
// of at least 1.
bool showsRemainingBar(const ConfigItem& item);
// (total − used) ÷ total in [0, 1]; 0 when the difference would not fit 64 bits.
double remainingFraction(std::int64_t used, std::int64_t total);

// "Never expires", "Expired", "Expires today" or "Exp. 12d", against `now` in the local calendar.
QString expiryText(std::int64_t expire, const QDateTime& now);

// "1.50 KB / 10.0 GB" when both figures are there; empty otherwise.
QString trafficText(const ConfigItem& item);

} // namespace tarnwick::dashboard::configs
