#pragma once
// Tag names and the resolution of plain scalars to null/bool/int/float/string, as the core reads them.
//
// The core decodes with a YAML 1.2 core-schema resolver, so only true/false (in the three
// spellings true, True, TRUE) are Booleans; yes/no/on/off stay strings. Integers are decimal
// with an optional sign, or 0x/0o/0b prefixed; floats are decimal with optional exponent, or
// .inf/.nan. Everything else, timestamps included, is a string.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::yaml {

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

enum class ScalarType { Null, Bool, Int, Float, String, Other };

// The type a plain (unquoted, untagged) scalar with this text has.
ScalarType resolvePlain(std::string_view text);
// The type a scalar with this explicit tag has; Other for tags outside the core schema.
ScalarType typeOfTag(std::string_view tag);
// The full tag of a core-schema type; empty for Other.
std::string_view tagOfType(ScalarType type);
std::string_view typeName(ScalarType type);

// Text parsers for scalars of the given type; nullopt when the text is not of that form.
std::optional<bool> parseBool(std::string_view text);
std::optional<std::int64_t> parseInt(std::string_view text);
std::optional<double> parseFloat(std::string_view text);
// The YAML 1.1 Booleans (yes, no, on, off, y, n …): plain strings to the core, but other YAML
// readers take them as Booleans, so strings with this text are quoted when written.
bool isLegacyBool(std::string_view text);

} // namespace tarnwick::yaml
