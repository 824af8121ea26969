#include "common/yaml/Emitter.h"

#include "menubar/profiles/YamlText.h"

namespace tarnwick::profiles {

std::string yamlText(const yaml::Node& root, std::size_t expectedBytes) {
    yaml::EmitOptions options;
    options.indent = 2;
    options.width = 80;
    options.unicode = true;
    options.lineBreak = yaml::LineBreak::Lf;
    options.documentStartMarker = false;
    options.documentEndMarker = false;
    options.expectedBytes = expectedBytes;
    return yaml::emit(root, options);
}

} // namespace tarnwick::profiles
