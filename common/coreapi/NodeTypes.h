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
    qsizetype size() const noexcept { return positions_.size(); }
    // The type of `name`, or null; valid while the table lives.
    const QString* find(const QString& name) const;
    QString value(const QString& name, const QString& fallback = QString()) const;
    // The entries, in no particular order.
    QHash<QString, QString> toHash() const;

    // Same names with the same types, whatever the order or the member list behind them.
    friend bool operator==(const NodeTypes& a, const NodeTypes& b);

private:
    // Each typed name's position in types_, indexed as a delay table indexes its delays.
    NodeDelays positions_;
    QList<QString> names_;
    QList<QString> types_;
};

class NodeTypes::Builder {
public:
    explicit Builder(QList<QString> names);
    // The type of names[index]; a name listed twice keeps the last type given to it.
    void set(qsizetype index, const QString& type);
    // None when no member got a type.
    std::optional<NodeTypes> build() &&;

private:
    NodeDelays::Builder positions_;
    NodeTypes table_;
};

// For test failures.
void PrintTo(const NodeTypes& types, std::ostream* out);

} // namespace tarnwick::api
