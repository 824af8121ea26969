/*
 * Builds integer picks and shuffles on one replaceable function that yields fractions; both go
 * through unit(), which replaces unusable values with 0.
 */
#include "dashboard/identity/RandomSource.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::identity {

RandomSource::RandomSource()
    : unit_([] { return QRandomGenerator::global()->generateDouble(); }) {}

RandomSource::RandomSource(Unit unit)
    : unit_(std::move(unit)) {}

double RandomSource::unit() const {
    const double value = unit_ ? unit_() : 0.0;
    // A source out of range must not index out of range.
    if (!(value >= 0.0) || value >= 1.0)
        return 0.0;
    return value;
}

int RandomSource::below(int bound) const {
    if (bound < 1)
        return 0;
    // With bound 9, 0.5 gives floor(4.5) = 4. The minimum guards against a product that rounds up
    // to the bound.
    return std::min(bound - 1, static_cast<int>(std::floor(unit() * bound)));
}

QStringList RandomSource::shuffled(QStringList list) const {
    // Each place swaps with itself or an earlier one; lists of 0 or 1 stay unchanged.
    for (qsizetype i = list.size() - 1; i > 0; --i)
        list.swapItemsAt(i, below(static_cast<int>(i) + 1));
    return list;
}

} // namespace tarnwick::dashboard::identity
