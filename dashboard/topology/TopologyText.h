#pragma once
// The texts the topology graph shows for rules and destinations. Lengths count what a reader
// sees as one character (a flag emoji, a letter with its accents), not UTF-16 units.

#include <QString>

#include <optional>

namespace tarnwick::dashboard::topology {

qsizetype graphemeCount(const QString& text);
// The first `count` graphemes of `text` (all of it when it has fewer).
QString leadingGraphemes(const QString& text, qsizetype count);

// "Rule: payload", the payload cut to 17 graphemes and "..." when it has more than 20; the rule
// alone without a payload.
QString makeRuleLabel(const QString& rule, const std::optional<QString>& payload);

// The domain a host belongs to, lower-cased: the last two labels, or three under a common
// second-level label ("co", "com", "org", ...). Addresses, single labels and names starting with a
// digit come back unchanged.
QString registrableDomain(const QString& host);

} // namespace tarnwick::dashboard::topology
