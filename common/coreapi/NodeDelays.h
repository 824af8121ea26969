#pragma once
// A group's latest member delays: a map from member name to milliseconds, laid out beside the
// group's member list. A heavy profile has about a hundred thousand group memberships; a hash
// node per member cost about 53 bytes, this about 16 (the names are the member list's own).

#include <QHash>
#include <QList>
#include <QString>

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <utility>

namespace tarnwick::api {

class NodeDelays {
public:
    NodeDelays() = default;
    // For delays made by hand or read from elsewhere.
    NodeDelays(const QHash<QString, qint64>& delays); // NOLINT(google-explicit-constructor)
    NodeDelays(std::initializer_list<std::pair<QString, qint64>> delays);

    // Fills a table over a member list, member by member, without copying the names.
    class Builder;

    // Number of names that have a delay.
    qsizetype size() const noexcept { return count_; }
    std::optional<qint64> find(const QString& name) const;
    qint64 value(const QString& name, qint64 fallback = 0) const { return find(name).value_or(fallback); }
    // Sets or replaces one delay.
    void insert(const QString& name, qint64 delay);
    // The entries, in no particular order.
    QHash<QString, qint64> toHash() const;

    // Same names with the same delays, whatever the order or the member list behind them.
    friend bool operator==(const NodeDelays& a, const NodeDelays& b);

private:
    static constexpr qint32 kEmpty = -1;

    // The slot that holds `name`'s position, or the empty slot where it would go.
    qsizetype slotOf(const QString& name) const;
    // Gives names_[index] the delay, or the position already indexed for that name.
    void set(qsizetype index, qint64 delay);
    // An index with room for `count` names, holding the positions indexed so far.
    void reindex(qsizetype count);

    // slots_ is an open-addressing index (its size a power of two) of the positions that hold a
    // delay: delays_[p] is then the delay of names_[p]. Other positions' delays mean nothing.
    QList<QString> names_;
    QList<qint64> delays_;
    QList<qint32> slots_;
    qsizetype count_ = 0;
};

class NodeDelays::Builder {
public:
    explicit Builder(QList<QString> names);
    // The delay of names[index]; a name listed twice keeps the last delay given to it.
    void set(qsizetype index, qint64 delay);
    // None when no member got a delay.
    std::optional<NodeDelays> build() &&;

private:
    NodeDelays table_;
};

// For test failures.
void PrintTo(const NodeDelays& delays, std::ostream* out);

} // namespace tarnwick::api
