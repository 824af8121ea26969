#pragma once
// Loading YAML bytes into a Node tree, with bounds for input that comes from outside.

#include "common/yaml/Node.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
    // Not a bound: texts of at least this many bytes are loaded by top-level key on a few
    // threads when their form lets each key load alone exactly as within the whole; the result,
    // and every error (by a load in one piece), are the same. SIZE_MAX loads in one piece. Off
    // by default: on the heavy profile the two threads shorten the load in wall time but cost
    // a fifth more CPU than the load in one piece (bench/profiles, BM_LoadProfileFile).
    std::size_t splitFromBytes = SIZE_MAX;
};

// The single document of the text, or nullopt when the stream holds none (empty text, only
// comments). Throws YamlError on a syntax error, a second document or an exceeded bound.
std::optional<Node> loadDocument(std::string_view yaml, const LoadLimits& limits = {});
// As loadDocument, but an empty stream gives a null node.
Node load(std::string_view yaml, const LoadLimits& limits = {});

// A top-level key named again, where the second one is.
struct RepeatedKey {
    std::string key;
    std::size_t line = 0;
    std::size_t column = 0;
};

// The first top-level key of the text's first document that repeats an earlier one by its text
// ("<<" may repeat), read from the parser's events without building a tree; nullopt when none
// repeats or the root is no mapping. Throws YamlError on a syntax error before the root ends
// or input longer than the limit.
std::optional<RepeatedKey> findRepeatedTopLevelKey(std::string_view yaml, const LoadLimits& limits = {});

namespace detail {
// The load by top-level key alone, whatever the text's size: the tree, or nullopt where
// loadDocument loads in one piece instead. Keys follow one another in pieces of at least
// `pieceBytes` (0: a piece each).
std::optional<Node> loadByTopLevelKeys(std::string_view yaml, const LoadLimits& limits,
                                       std::size_t pieceBytes);
} // namespace detail

} // namespace tarnwick::yaml
