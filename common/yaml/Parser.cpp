#include "common/yaml/Parser.h"

#include "common/yaml/YamlError.h"

namespace tarnwick::yaml {

std::optional<Node> loadDocument(std::string_view, const LoadLimits&) {
    throw YamlError(YamlErrorKind::Syntax, "not available yet");
}

Node load(std::string_view yaml, const LoadLimits& limits) {
    auto document = loadDocument(yaml, limits);
    return document ? std::move(*document) : Node::null();
}

} // namespace tarnwick::yaml
