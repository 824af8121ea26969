/*
 * Finds, builds and changes values in YAML node trees for callers that work with Qt types. Keys
 * and texts are converted to UTF-8 on the way in. Lookups return pointers into the tree rather
 * than copies, so a change to the mapping can invalidate them. Building recurses through lists and
 * maps, and its result can be passed straight to the setter, which moves it into place.
 */
#include "menubar/profiles/YamlNodeOps.h"

#include <QMetaType>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace tarnwick::profiles {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Appending or removing builds the mapping anew: no tag, the emitter's default style.
void resetMapping(yaml::Node& mapping) {
    mapping.setTag({});
    mapping.setCollectionStyle(yaml::CollectionStyle::Any);
}

} // namespace

const yaml::Node* yamlMappingValue(const yaml::Node& mapping, const QString& key) {
    if (!mapping.isMapping())
        return nullptr;
    return mapping.find(utf8(key));
}

yaml::Node* yamlMappingValue(yaml::Node& mapping, const QString& key) {
    if (!mapping.isMapping())
        return nullptr;
    return mapping.find(utf8(key));
}

yaml::Node yamlNodeFromValue(const QVariant& value) {
    // A QVariant that holds nullptr is valid, so it needs its own test to become a null node as
    // well.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return yaml::Node::null();
    switch (value.typeId()) {
    case QMetaType::QString:
        return yaml::Node::scalar(utf8(value.toString()));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return yaml::Node::integer(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // Up to 9223372036854775807 the number fits a signed 64-bit integer. From
        // 9223372036854775808 on the cast would turn it negative, so its digits are written as a
        // scalar instead.
        if (n <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return yaml::Node::integer(static_cast<std::int64_t>(n));
        return yaml::Node::scalar(std::to_string(n));
    }
    case QMetaType::Bool:
        return yaml::Node::boolean(value.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
        return yaml::Node::floating(value.toDouble());
    case QMetaType::QStringList: {
        yaml::Node sequence = yaml::Node::sequence();
        for (const QString& item : value.toStringList())
            sequence.append(yaml::Node::scalar(utf8(item)));
        return sequence;
    }
    // Each item is converted by its own type, so mixed and nested lists work.
    case QMetaType::QVariantList: {
        yaml::Node sequence = yaml::Node::sequence();
        for (const QVariant& item : value.toList())
            sequence.append(yamlNodeFromValue(item));
        return sequence;
    }
    case QMetaType::QVariantMap: {
        yaml::Node mapping = yaml::Node::mapping();
        const QVariantMap map = value.toMap();
        // A QVariantMap is sorted by key, so the pairs come out in key order. Its keys are unique,
        // so plain appending cannot create duplicates.
        for (auto it = map.begin(); it != map.end(); ++it)
            mapping.append(yaml::Node::scalar(utf8(it.key())), yamlNodeFromValue(it.value()));
        return mapping;
    }
    case QMetaType::QVariantHash: {
        yaml::Node mapping = yaml::Node::mapping();
        const QVariantHash map = value.toHash();
        // A QVariantHash has no defined order; do not rely on the order of these pairs.
        for (auto it = map.begin(); it != map.end(); ++it)
            mapping.append(yaml::Node::scalar(utf8(it.key())), yamlNodeFromValue(it.value()));
        return mapping;
    }
    default:
        // A type that QVariant cannot turn into text ends up as an empty scalar.
        return yaml::Node::scalar(utf8(value.toString()));
    }
}

void setYamlMappingValue(yaml::Node& mapping, const QString& key, std::optional<yaml::Node> value) {
    if (!mapping.isMapping())
        return;
    const std::string name = utf8(key);
    yaml::Node* existing = mapping.find(name);
    if (existing) {
        // Assigning through the pointer keeps the key, its position and the mapping's tag and
        // style. In the removal branch `existing` must not be used once the pair is gone.
        if (value) {
            *existing = std::move(*value);
        } else {
            mapping.remove(name);
            resetMapping(mapping);
        }
        return;
    }
    // Removing a key that is not there leaves the mapping's tag and style alone.
    if (!value)
        return;
    // The lookup found no such key, so appending cannot duplicate it.
    mapping.append(yaml::Node::scalar(name), std::move(*value));
    resetMapping(mapping);
}

} // namespace tarnwick::profiles
