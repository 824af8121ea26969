#include "common/yaml/MergeKeys.h"

namespace tarnwick::yaml {

Node withMergeKeys(const Node& mapping) {
    return mapping;
}

} // namespace tarnwick::yaml
