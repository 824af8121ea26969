// No Qt header may come before this include: Qt defines `emit` as an empty macro.
#include "common/yaml/Emitter.h"

#include "menubar/profiles/YamlText.h"

#include <QByteArray>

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
    std::string text;
    text.reserve(expectedBytes);
    yaml::emitTo(root, options, [&text](std::string_view piece) { text.append(piece); });
    return text;
}

void appendYamlText(const yaml::Node& root, QByteArray& out) {
    yaml::emitTo(root, runtimeOptions(), [&out](std::string_view piece) {
        out.append(piece.data(), static_cast<qsizetype>(piece.size()));
    });
}

} // namespace tarnwick::profiles
