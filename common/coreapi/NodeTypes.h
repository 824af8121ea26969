#pragma once
// A group's member types: a map from member name to the type of the node of that name, laid out
// beside the group's member list as NodeDelays is (a hash node per member of a hundred thousand
// memberships is what made a group refresh slow).

#include "common/coreapi/NodeDelays.h"

#include <QHash>
#include <QList>
#include <QString>

#include <iosfwd>
#include <optional>

namespace tarnwick::api {

class NodeTypes {
public:
    NodeTypes() = default;
    // For types made by hand.
    NodeTypes(const QHash<QString, QString>& types); // NOLINT(google-explicit-constructor)

    // Fills a table over a member list, member by member, without copying the names.
    class Builder;

    // Number of names that have a type.
    qsizetype size() const noexcept { return kindOf_.size(); }
    // The type of `name`, or null; valid while the table lives.
    const QString* find(const QString& name) const;
    QString value(const QString& name, const QString& fallback = QString()) const;
    // The entries, in no particular order.
    QHash<QString, QString> toHash() const;

    // Same names with the same types, whatever the order or the member list behind them.
    friend bool operator==(const NodeTypes& a, const NodeTypes& b);

private:
    // A group's members are of a few types: each typed name maps to its type's place in kinds_,
    // indexed as a delay table indexes its delays.
    NodeDelays kindOf_;
    QList<QString> kinds_;
};

class NodeTypes::Builder {
public:
    explicit Builder(QList<QString> names);
    // The type of names[index] is the kind-th of the kinds given to build(); a name listed twice
    // keeps the last type given to it.
    void set(qsizetype index, qint64 kind);
    // None when no member got a type. `kinds`: the distinct types, each set() kind among them.
    std::optional<NodeTypes> build(QList<QString> kinds) &&;

private:
    NodeDelays::Builder kindOf_;
};

// For test failures.
void PrintTo(const NodeTypes& types, std::ostream* out);

} // namespace tarnwick::api
