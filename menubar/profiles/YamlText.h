#pragma once
// YAML output for code that includes Qt: Qt's `emit` keyword macro hides `yaml::emit` there.

#include "common/yaml/Node.h"

#include <string>

namespace tarnwick::profiles {

// The tree as YAML with the runtime configuration's settings: 2-space indentation, preferred
// width 80, non-ASCII as is, LF line ends, no document markers. Throws yaml::YamlError.
std::string yamlText(const yaml::Node& root);

} // namespace tarnwick::profiles
