#include "common/coreapi/NodeTypes.h"

#include <QStringList>

#include <ostream>

namespace tarnwick::api {

NodeTypes::NodeTypes(const QHash<QString, QString>& types) {
    QList<QString> names;
    names.reserve(types.size());
    QList<QString> values;
    values.reserve(types.size());
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        names.append(it.key());
        values.append(it.value());
    }
    Builder builder(names);
    for (qsizetype i = 0; i < names.size(); ++i)
        builder.set(i, values[i]);
    if (std::optional<NodeTypes> built = std::move(builder).build())
        *this = std::move(*built);
}

NodeTypes::Builder::Builder(QList<QString> names)
    : positions_(names) {
    table_.types_ = QList<QString>(names.size());
    table_.names_ = std::move(names);
}

void NodeTypes::Builder::set(qsizetype index, const QString& type) {
    positions_.set(index, index);
    table_.types_[index] = type;
}

std::optional<NodeTypes> NodeTypes::Builder::build() && {
    std::optional<NodeDelays> positions = std::move(positions_).build();
    if (!positions)
        return std::nullopt;
    table_.positions_ = std::move(*positions);
    return std::move(table_);
}

const QString* NodeTypes::find(const QString& name) const {
    const std::optional<qint64> position = positions_.find(name);
    return position ? &types_[qsizetype(*position)] : nullptr;
}

QString NodeTypes::value(const QString& name, const QString& fallback) const {
    const QString* type = find(name);
    return type ? *type : fallback;
}

QHash<QString, QString> NodeTypes::toHash() const {
    QHash<QString, QString> hash;
    hash.reserve(size());
    for (qsizetype i = 0; i < names_.size(); ++i) {
        if (positions_.find(names_[i]) == i) // the position that holds the name's type
            hash.insert(names_[i], types_[i]);
    }
    return hash;
}

bool operator==(const NodeTypes& a, const NodeTypes& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.names_.size(); ++i) {
        if (a.positions_.find(a.names_[i]) != i)
            continue;
        const QString* other = b.find(a.names_[i]);
        if (!other || *other != a.types_[i])
            return false;
    }
    return true;
}

void PrintTo(const NodeTypes& types, std::ostream* out) {
    *out << '{';
    bool first = true;
    const QHash<QString, QString> hash = types.toHash();
    QStringList names = hash.keys();
    names.sort();
    for (const QString& name : names) {
        *out << (first ? "" : ", ") << '"' << name.toStdString() << "\": \"" << hash.value(name).toStdString()
             << '"';
        first = false;
    }
    *out << '}';
}

} // namespace tarnwick::api
