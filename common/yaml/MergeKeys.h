#pragma once
// Resolving "<<" merge keys of a mapping the way the core does when it reads a profile.

#include "common/yaml/Node.h"

namespace tarnwick::yaml {

// A copy of the mapping with each "<<" entry replaced by the entries of the mapping (or the
// mappings of the sequence, earlier ones winning) it names; keys the mapping sets itself win.
// Only this level is resolved; the tree itself is left as written for emitting.
Node withMergeKeys(const Node& mapping);

} // namespace tarnwick::yaml
