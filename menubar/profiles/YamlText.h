#pragma once
// YAML output for code that includes Qt: Qt's `emit` keyword macro hides `yaml::emit` there.

#include "common/yaml/Node.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tarnwick::profiles {

// The tree as YAML with the runtime configuration's settings: 2-space indentation, preferred
// width 80, non-ASCII as is, LF line ends, no document markers. Throws yaml::YamlError.
// `expectedBytes`: about how long the text will be, when known (0: not known).
std::string yamlText(const yaml::Node& root, std::size_t expectedBytes = 0);
// Where a text goes piece by piece as it is written (a file, a buffer); it may throw.
using TextWriter = std::function<void(const char* data, std::size_t size)>;
// The same text handed to `write` as it is produced, never held whole.
void writeYamlText(const yaml::Node& root, const TextWriter& write);

} // namespace tarnwick::profiles
