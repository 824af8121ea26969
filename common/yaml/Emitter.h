#pragma once
// Writing a Node tree as YAML text through libyaml's emitter.

#include "common/yaml/Node.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tarnwick::yaml {

enum class LineBreak { Lf, CrLf, Cr };

struct EmitOptions {
    int indent = 2; // 2..9
    // Preferred line width; -1 for unlimited.
    int width = 80;
    // Write non-ASCII characters as they are instead of escaping them.
    bool unicode = true;
    LineBreak lineBreak = LineBreak::Lf;
    bool documentStartMarker = false; // "---"
    bool documentEndMarker = false;   // "..."
    // The room taken for the text at once, when its size is about known: a text of megabytes
    // is then not copied into a larger buffer again and again as it grows.
    std::size_t expectedBytes = 0;
};

// Keys in tree order, styles and tags as the nodes say. Throws YamlError(Emit) when libyaml
// refuses the tree (for example an invalid tag or anchor name).
std::string emit(const Node& root, const EmitOptions& options = {});

// The same text handed to `write` piece by piece as it is produced (expectedBytes is not used),
// for output that is not a std::string: a text of megabytes is then not copied once more. An
// exception from `write` ends the emit and is thrown again.
using EmitWriter = std::function<void(const char* data, std::size_t size)>;
void emitTo(const Node& root, const EmitOptions& options, const EmitWriter& write);

} // namespace tarnwick::yaml
