#pragma once
// The typed error of the YAML layer: syntax errors, exceeded bounds, wrong node types.

#include "common/error/Error.h"

#include <cstddef>
#include <string>

namespace tarnwick::yaml {

enum class YamlErrorKind {
    Syntax,            // libyaml refused the text (reader, scanner or parser)
    TooLarge,          // input longer than LoadLimits::maxInputBytes
    TooDeep,           // nesting deeper than LoadLimits::maxDepth
    TooManyNodes,      // more nodes (aliases expanded) than LoadLimits::maxNodes
    TooManyAliases,    // more aliases than LoadLimits::maxAliases
    UnknownAlias,      // an alias names an anchor that is not defined before it
    MultipleDocuments, // a second document where one was expected
    WrongType,         // a typed lookup found another kind or type of node
    BadMergeKey,       // a "<<" whose value is not a mapping or a list of mappings
    MissingKey,        // a required mapping key is absent
    RepeatedKey,       // a mapping names a key twice where only one may be
    Emit,              // libyaml refused to write the tree
};

class YamlError : public Error {
public:
    // line and column are 1-based; 0 means the position is unknown (built or edited nodes).
    YamlError(YamlErrorKind kind, std::string problem, std::size_t line = 0, std::size_t column = 0,
              std::string context = {});

    YamlErrorKind kind() const noexcept { return kind_; }
    // libyaml's problem text, or ours for bounds and lookups.
    const std::string& problem() const noexcept { return problem_; }
    // libyaml's context ("while parsing a block mapping …"), may be empty.
    const std::string& context() const noexcept { return context_; }
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    YamlErrorKind kind_;
    std::string problem_;
    std::string context_;
    std::size_t line_;
    std::size_t column_;
};

} // namespace tarnwick::yaml
