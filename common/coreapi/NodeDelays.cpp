/*
 * Keeps names and delays in two parallel lists and finds a name through a separate index of
 * positions, probed slot by slot from the name's hash. A position counts as an entry once the
 * index points at it, so a listed name without a delay is invisible to lookups, comparison and
 * conversion. Filling from a known list stores the names, sizes the index for them and then sets
 * delays one at a time; insert() instead grows the index as it goes.
 */
#include "common/coreapi/NodeDelays.h"

#include <QHashSeed>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <ostream>

namespace tarnwick::api {

namespace {

// Room for `count` names at most two thirds full, so that a probe ends soon.
qsizetype slotCountFor(qsizetype count) {
    // For 5 names this gives 5 + 2 + 1 = 8 slots, for 6 it gives 10, rounded up to 16. At least
    // one slot stays empty, which slotOf() needs to end its search for an absent name.
    const auto wanted = static_cast<std::size_t>(count + count / 2 + 1);
    return static_cast<qsizetype>(std::bit_ceil(std::max<std::size_t>(wanted, 8)));
}

} // namespace

NodeDelays::NodeDelays(const QHash<QString, qint64>& delays) {
    names_.reserve(delays.size());
    delays_.reserve(delays.size());
    for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
        names_.append(it.key());
        delays_.append(it.value());
    }
    // The index must exist before the first set(), because slotOf() reads a slot unconditionally.
    reindex(names_.size());
    for (qsizetype i = 0; i < names_.size(); ++i)
        set(i, delays_[i]);
}

NodeDelays::NodeDelays(std::initializer_list<std::pair<QString, qint64>> delays) {
    for (const auto& [name, delay] : delays)
        insert(name, delay);
}

NodeDelays::Builder::Builder(QList<QString> names) {
    const qsizetype count = names.size();
    table_.names_ = std::move(names);
    table_.delays_ = QList<qint64>(count, 0);
    table_.reindex(count);
}

void NodeDelays::Builder::set(qsizetype index, qint64 delay) {
    table_.set(index, delay);
}

std::optional<NodeDelays> NodeDelays::Builder::build() && {
    if (table_.count_ == 0)
        return std::nullopt;
    return std::move(table_);
}

// Needs a non-empty index whose size is a power of two: with 8 slots the mask is 7, so a probe
// starting at slot 7 goes on at slot 0.
qsizetype NodeDelays::slotOf(const QString& name) const {
    const auto mask = static_cast<std::size_t>(slots_.size() - 1);
    std::size_t slot = qHash(name, QHashSeed::globalSeed()) & mask;
    for (;;) {
        const qint32 position = slots_[static_cast<qsizetype>(slot)];
        if (position == kEmpty || names_[position] == name)
            return static_cast<qsizetype>(slot);
        slot = (slot + 1) & mask;
    }
}

// For names a, b, a, setting index 2 after index 0 finds position 0 and overwrites its delay;
// count_ stays put.
void NodeDelays::set(qsizetype index, qint64 delay) {
    // at(), not []: a write access would copy the member list the table shares with its group.
    const qsizetype slot = slotOf(names_.at(index));
    qint32& position = slots_[slot];
    if (position == kEmpty) {
        position = static_cast<qint32>(index);
        ++count_;
    }
    delays_[position] = delay;
}

// Positions keep their values and only their slots change, so names_, delays_ and count_ need no
// update.
void NodeDelays::reindex(qsizetype count) {
    const QList<qint32> old = std::exchange(slots_, QList<qint32>(slotCountFor(count), kEmpty));
    for (const qint32 position : old) {
        if (position != kEmpty)
            slots_[slotOf(names_.at(position))] = position;
    }
}

std::optional<qint64> NodeDelays::find(const QString& name) const {
    // Also covers a default-made table, which has no slots to probe.
    if (count_ == 0)
        return std::nullopt;
    const qint32 position = slots_[slotOf(name)];
    if (position == kEmpty)
        return std::nullopt;
    return delays_[position];
}

void NodeDelays::insert(const QString& name, qint64 delay) {
    if (!slots_.isEmpty()) {
        if (const qint32 position = slots_[slotOf(name)]; position != kEmpty) {
            delays_[position] = delay;
            return;
        }
    }
    if (slots_.size() < slotCountFor(count_ + 1))
        reindex(count_ + 1);
    // A listed name that had no delay is appended again, and the index then points at this new
    // position.
    names_.append(name);
    delays_.append(delay);
    set(names_.size() - 1, delay);
}

QHash<QString, qint64> NodeDelays::toHash() const {
    QHash<QString, qint64> hash;
    hash.reserve(count_);
    for (const qint32 position : slots_) {
        if (position != kEmpty)
            hash.insert(names_[position], delays_[position]);
    }
    return hash;
}

bool operator==(const NodeDelays& a, const NodeDelays& b) {
    if (a.count_ != b.count_)
        return false;
    for (const qint32 position : a.slots_) {
        // With equal counts, finding each entry of one table in the other is enough.
        if (position != NodeDelays::kEmpty && b.find(a.names_[position]) != a.delays_[position])
            return false;
    }
    return true;
}

void PrintTo(const NodeDelays& delays, std::ostream* out) {
    *out << '{';
    bool first = true;
    const QHash<QString, qint64> hash = delays.toHash();
    QStringList names = hash.keys();
    names.sort();
    for (const QString& name : names) {
        *out << (first ? "" : ", ") << '"' << name.toStdString() << "\": " << hash.value(name);
        first = false;
    }
    *out << '}';
}

} // namespace tarnwick::api
