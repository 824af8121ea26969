/*
 * Stores each distinct type once and maps names to a type's place in that list, using a delay
 * table whose "delays" are those places. Lookups therefore take two steps: the name gives a place,
 * the place gives the text. The places and the list of types must stay together, since a place
 * means nothing with another table's list.
 */
#include "common/coreapi/NodeTypes.h"

#include <QStringList>

#include <ostream>

namespace tarnwick::api {

NodeTypes::NodeTypes(const QHash<QString, QString>& types) {
    QList<QString> names;
    names.reserve(types.size());
    QList<QString> kinds;
    QHash<QString, qint64> kindOf;
    QList<qint64> kindOfName;
    // If the types met are x, y, x, kinds becomes x, y and kindOfName becomes 0, 1, 0.
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        names.append(it.key());
        const auto known = kindOf.constFind(it.value());
        if (known != kindOf.constEnd()) {
            kindOfName.append(*known);
            continue;
        }
        kindOf.insert(it.value(), kinds.size());
        kindOfName.append(kinds.size());
        kinds.append(it.value());
    }
    Builder builder(names);
    for (qsizetype i = 0; i < names.size(); ++i)
        builder.set(i, kindOfName[i]);
    // An empty map builds nothing, and the table stays as default-made.
    if (std::optional<NodeTypes> built = std::move(builder).build(kinds))
        *this = std::move(*built);
}

NodeTypes::Builder::Builder(QList<QString> names)
    : kindOf_(std::move(names)) {}

void NodeTypes::Builder::set(qsizetype index, qint64 kind) {
    kindOf_.set(index, kind);
}

// The types are attached last, unchecked: a place outside `kinds` would surface later, when find()
// indexes the list.
std::optional<NodeTypes> NodeTypes::Builder::build(QList<QString> kinds) && {
    std::optional<NodeDelays> kindOf = std::move(kindOf_).build();
    if (!kindOf)
        return std::nullopt;
    NodeTypes table;
    table.kindOf_ = std::move(*kindOf);
    table.kinds_ = std::move(kinds);
    return table;
}

const QString* NodeTypes::find(const QString& name) const {
    const std::optional<qint64> kind = kindOf_.find(name);
    // The pointer leads into kinds_, so no text is copied; replacing the table's contents
    // invalidates it.
    return kind ? &kinds_[qsizetype(*kind)] : nullptr;
}

QString NodeTypes::value(const QString& name, const QString& fallback) const {
    const QString* type = find(name);
    return type ? *type : fallback;
}

QHash<QString, QString> NodeTypes::toHash() const {
    const QHash<QString, qint64> kinds = kindOf_.toHash();
    QHash<QString, QString> hash;
    hash.reserve(kinds.size());
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        hash.insert(it.key(), kinds_[qsizetype(it.value())]);
    return hash;
}

bool operator==(const NodeTypes& a, const NodeTypes& b) {
    if (a.size() != b.size())
        return false;
    const QHash<QString, qint64> kinds = a.kindOf_.toHash();
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        const QString* other = b.find(it.key());
        // Texts are compared, not places: the same type may be at place 0 in one table and 2 in
        // the other.
        if (!other || *other != a.kinds_[qsizetype(it.value())])
            return false;
    }
    return true;
}

void PrintTo(const NodeTypes& types, std::ostream* out) {
    *out << '{';
    bool first = true;
    const QHash<QString, QString> hash = types.toHash();
    QStringList names = hash.keys();
    // Sorted because the hash's order varies, which keeps the printed text the same for equal
    // tables.
    names.sort();
    for (const QString& name : names) {
        *out << (first ? "" : ", ") << '"' << name.toStdString() << "\": \"" << hash.value(name).toStdString()
             << '"';
        first = false;
    }
    *out << '}';
}

} // namespace tarnwick::api
