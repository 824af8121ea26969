#pragma once
// Resolving "<<" merge keys of a mapping the way the core does when it reads a profile.

#include "common/yaml/Node.h"

namespace tarnwick::yaml {

// Whether a mapping key is a merge key: "<<" plain and untagged, or tagged as a merge.
bool isMergeKey(const Node& key);

// Whether the mapping has a "<<" entry of its own (false for scalars and sequences).
bool hasMergeKey(const Node& node);

// A copy of the mapping with each "<<" entry replaced by the entries of the mapping (or the
// mappings of the sequence, earlier ones winning) it names; keys the mapping sets itself win.
// Only this level is resolved; the tree itself is left as written for emitting. A "<<" whose
// value is not a mapping or a list of mappings throws YamlError(BadMergeKey) with its position,
// as the core refuses such a profile. Read a mapping in place when `hasMergeKey` is false.
Node withMergeKeys(const Node& mapping);
// The same from a mapping the caller gives up: entries are moved, not copied.
Node withMergeKeys(Node&& mapping);

} // namespace tarnwick::yaml
