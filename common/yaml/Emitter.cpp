#include "common/yaml/Emitter.h"

#include "common/yaml/YamlError.h"

namespace tarnwick::yaml {

std::string emit(const Node&, const EmitOptions&) {
    throw YamlError(YamlErrorKind::Emit, "not available yet");
}

} // namespace tarnwick::yaml
