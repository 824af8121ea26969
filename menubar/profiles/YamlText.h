#pragma once
// YAML output for code that includes Qt: Qt's `emit` keyword macro hides `yaml::emit` there.

#include "common/yaml/Node.h"

#include <QByteArray>

#include <cstddef>
#include <string>

namespace tarnwick::profiles {

// The tree as YAML with the runtime configuration's settings: 2-space indentation, preferred
// width 80, non-ASCII as is, LF line ends, no document markers. Throws yaml::YamlError.
// `expectedBytes`: about how long the text will be, when known (0: not known).
std::string yamlText(const yaml::Node& root, std::size_t expectedBytes = 0);
// The same text appended to `out`, written straight into it (room for it reserved by the caller).
void appendYamlText(const yaml::Node& root, QByteArray& out);

} // namespace tarnwick::profiles
