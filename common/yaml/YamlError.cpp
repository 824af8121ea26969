/*
 * Builds the YAML layer's exception, folding problem, position and context into one message while
 * keeping each part readable on its own.
 */
#include "common/yaml/YamlError.h"

#include <utility>

namespace tarnwick::yaml {

namespace {

std::string describe(const std::string& problem, std::size_t line, std::size_t column,
                     const std::string& context) {
    std::string text = problem;
    if (line > 0) {
        text += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    if (!context.empty()) {
        text += " (" + context + ")";
    }
    return text;
}

} // namespace

YamlError::YamlError(YamlErrorKind kind, std::string problem, std::size_t line, std::size_t column,
                     std::string context)
    : Error(ErrorCategory::BadInput, describe(problem, line, column, context))
    , kind_(kind)
    , problem_(std::move(problem))
    , context_(std::move(context))
    , line_(line)
    , column_(column) {}

} // namespace tarnwick::yaml
