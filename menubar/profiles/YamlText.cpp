/*
 * Writes a YAML tree as text, either into one string or piece by piece to a callback. Both ways
 * start from the same fixed options, so a format change belongs in runtimeOptions, where it
 * reaches both.
 */
#include "common/yaml/Emitter.h"

#include "menubar/profiles/YamlText.h"

namespace tarnwick::profiles {

namespace {

yaml::EmitOptions runtimeOptions() {
    yaml::EmitOptions options;
    options.indent = 2;
    options.width = 80;
    options.unicode = true;
    options.lineBreak = yaml::LineBreak::Lf;
    options.documentStartMarker = false;
    options.documentEndMarker = false;
    return options;
}

} // namespace

std::string yamlText(const yaml::Node& root, std::size_t expectedBytes) {
    yaml::EmitOptions options = runtimeOptions();
    options.expectedBytes = expectedBytes;
    return yaml::emit(root, options);
}

void writeYamlText(const yaml::Node& root, const TextWriter& write) {
    yaml::emitTo(root, runtimeOptions(), write);
}

} // namespace tarnwick::profiles
