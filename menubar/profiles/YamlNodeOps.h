#pragma once
// The three mapping operations the generator and the location service use on YAML node trees.

#include "common/yaml/Node.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick::profiles {

// The value of the first pair whose key is a scalar with exactly this text, or nullptr.
const yaml::Node* yamlMappingValue(const yaml::Node& mapping, const QString& key);
yaml::Node* yamlMappingValue(yaml::Node& mapping, const QString& key);

// A node for a plain value: invalid → null, QString → untagged scalar, integers → int,
// bool → bool, double → float, lists → sequence, maps with text keys → mapping, anything
// else → its text.
yaml::Node yamlNodeFromValue(const QVariant& value);

// With a value: replaces the first pair's value in place, or appends the pair at the end.
// Without one: removes every pair with that key. Appending or removing resets the mapping's
// tag and style. Does nothing when `mapping` is not a mapping.
void setYamlMappingValue(yaml::Node& mapping, const QString& key, std::optional<yaml::Node> value);

} // namespace tarnwick::profiles
