#pragma once
// The row changes that turn one list of rows into another, rows matched by id alone: removals
// at offsets of the old list, insertions at offsets of the new one; a row that changed place is
// a removal plus an insertion. Rows present in both keep the longest run of unchanged order
// (with unique ids the longest common subsequence is the longest increasing run of old
// offsets), found in O(n log n) so ten thousand rows cost about a millisecond. Plain C++ over Qt
// containers: build it on any thread.

#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace tarnwick::dashboard {

struct RowDiff {
    QList<int> removals;   // offsets in the old list, ascending
    QList<int> insertions; // offsets in the new list, ascending

    bool isEmpty() const { return removals.isEmpty() && insertions.isEmpty(); }
};

// Consecutive offsets as [first, last] ranges, for one model signal per range.
inline QList<std::pair<int, int>> offsetRanges(const QList<int>& ascending) {
    QList<std::pair<int, int>> ranges;
    for (int offset : ascending) {
        if (!ranges.isEmpty() && ranges.last().second + 1 == offset)
            ranges.last().second = offset;
        else
            ranges.append({offset, offset});
    }
    return ranges;
}

// None when either list repeats an id: such a difference cannot be applied row by row, and the
// caller reloads the whole table instead. With more than `maxRanges` runs of removals and
// insertions (a churning list of thousands of rows), the rows between the unchanged start and
// end are removed and inserted as one run each instead: a view pays for every run it is told of,
// far more than for the rows in it.
template <typename Id>
std::optional<RowDiff> diffRowIds(const QList<Id>& oldIds, const QList<Id>& newIds, int maxRanges = -1) {
    QHash<Id, int> oldOffsets;
    oldOffsets.reserve(oldIds.size());
    for (int i = 0; i < oldIds.size(); ++i) {
        if (oldOffsets.contains(oldIds[i]))
            return std::nullopt;
        oldOffsets.insert(oldIds[i], i);
    }
    // For each new row, its old offset or -1. A repeated new id either claims an old offset twice
    // or is among the new ids alone, which are few.
    QList<int> oldOf(newIds.size(), -1);
    {
        QList<bool> claimed(oldIds.size(), false);
        QHash<Id, int> added;
        for (int j = 0; j < newIds.size(); ++j) {
            const auto found = oldOffsets.constFind(newIds[j]);
            if (found == oldOffsets.cend()) {
                if (added.contains(newIds[j]))
                    return std::nullopt;
                added.insert(newIds[j], j);
                continue;
            }
            if (claimed[*found])
                return std::nullopt;
            claimed[*found] = true;
            oldOf[j] = *found;
        }
    }
    // Longest increasing run of old offsets over the new order (patience sorting).
    QList<int> tailNew; // new offset ending the best run of each length
    QList<int> previous(newIds.size(), -1);
    for (int j = 0; j < newIds.size(); ++j) {
        const int o = oldOf[j];
        if (o < 0)
            continue;
        const auto at =
            std::lower_bound(tailNew.begin(), tailNew.end(), o,
                             [&oldOf](int newOffset, int value) { return oldOf[newOffset] < value; });
        const int length = int(at - tailNew.begin());
        previous[j] = length > 0 ? tailNew[length - 1] : -1;
        if (at == tailNew.end())
            tailNew.append(j);
        else
            *at = j;
    }
    QList<bool> keptNew(newIds.size(), false);
    QList<bool> keptOld(oldIds.size(), false);
    for (int j = tailNew.isEmpty() ? -1 : tailNew.last(); j >= 0; j = previous[j]) {
        keptNew[j] = true;
        keptOld[oldOf[j]] = true;
    }
    RowDiff diff;
    for (int i = 0; i < oldIds.size(); ++i) {
        if (!keptOld[i])
            diff.removals.append(i);
    }
    for (int j = 0; j < newIds.size(); ++j) {
        if (!keptNew[j])
            diff.insertions.append(j);
    }
    if (maxRanges >= 0 &&
        offsetRanges(diff.removals).size() + offsetRanges(diff.insertions).size() > maxRanges) {
        const qsizetype shorter = std::min(oldIds.size(), newIds.size());
        qsizetype head = 0;
        while (head < shorter && oldIds[head] == newIds[head])
            ++head;
        qsizetype tail = 0;
        while (tail < shorter - head && oldIds[oldIds.size() - 1 - tail] == newIds[newIds.size() - 1 - tail])
            ++tail;
        diff = RowDiff();
        for (qsizetype i = head; i < oldIds.size() - tail; ++i)
            diff.removals.append(int(i));
        for (qsizetype j = head; j < newIds.size() - tail; ++j)
            diff.insertions.append(int(j));
    }
    return diff;
}

} // namespace tarnwick::dashboard
