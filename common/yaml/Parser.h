#pragma once
// Loading YAML bytes into a Node tree, with bounds for input that comes from outside.

#include "common/yaml/Node.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarnwick::yaml {

// Every bound fails the load with a YamlError of the matching kind.
struct LoadLimits {
    std::size_t maxInputBytes = 32 * 1024 * 1024;
    // Collections inside collections; the root collection is depth 1.
    std::size_t maxDepth = 128;
    // All nodes of the tree, keys and alias copies included.
    std::size_t maxNodes = 1'000'000;
    // Alias occurrences ("*name"); each copies its anchor's subtree.
    std::size_t maxAliases = 100'000;
};

// The single document of the text, or nullopt when the stream holds none (empty text, only
// comments). Throws YamlError on a syntax error, a second document or an exceeded bound.
std::optional<Node> loadDocument(std::string_view yaml, const LoadLimits& limits = {});
// As loadDocument, but an empty stream gives a null node.
Node load(std::string_view yaml, const LoadLimits& limits = {});

} // namespace tarnwick::yaml
