/*
 * Flattens one level of a mapping that has "<<" entries into a new mapping, in which the merged
 * entries stand where the "<<" stood. Both overloads give back a node without "<<" unchanged;
 * otherwise they make an empty node with the same properties and let one template fill it. A
 * source that merges others goes through the same call first, so chains are resolved from the
 * innermost outwards.
 */
#include "common/yaml/MergeKeys.h"

#include "common/yaml/YamlError.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tarnwick::yaml {

namespace {

[[noreturn]] void refuseMerge(const Node& source) {
    throw YamlError(YamlErrorKind::BadMergeKey, "map merge requires map or sequence of maps as the value",
                    source.line(), source.column());
}

// An empty mapping that keeps the source's tag, style, anchor and position.
Node emptyLike(const Node& mapping) {
    Node result = Node::mapping(mapping.collectionStyle());
    if (!mapping.tag().empty())
        result.setTag(mapping.tag());
    if (!mapping.anchor().empty())
        result.setAnchor(mapping.anchor());
    if (!mapping.aliasOf().empty())
        result.setAliasOf(mapping.aliasOf());
    result.setPosition(mapping.line(), mapping.column());
    return result;
}

// Appends to `out` what the "<<" entries and the mapping's own entries give, in order. `own`
// moves the mapping's own entries instead of copying them.
template <typename Entries> void resolveInto(Entries&& entries, std::vector<MapEntry>& out) {
    // Own keys are collected before anything is appended, so they win even when they follow the
    // "<<": {<<: {a: 1, b: 2}, b: 3} gives a: 1, then b: 3.
    std::unordered_set<std::string> taken;
    for (const MapEntry& entry : entries) {
        if (entry.key.isScalar() && !isMergeKey(entry.key))
            taken.emplace(entry.key.text());
    }
    auto mergeFrom = [&](const Node& source) {
        if (!source.isMapping())
            refuseMerge(source);
        // A merged mapping may merge others in turn; one without "<<" is read where it is.
        std::optional<Node> resolved;
        if (hasMergeKey(source))
            resolved = withMergeKeys(source);
        for (const MapEntry& entry : (resolved ? *resolved : source).entries()) {
            // emplace fails for a text already taken, so [{a: 1}, {a: 2}] gives a: 1. Own entries
            // skip this test, so repeats among them stay.
            if (entry.key.isScalar() && taken.emplace(entry.key.text()).second)
                out.push_back(entry);
        }
    };
    for (auto& entry : entries) {
        if (!isMergeKey(entry.key)) {
            if constexpr (std::is_const_v<std::remove_reference_t<decltype(entry)>>)
                out.push_back(entry);
            else
                out.push_back(std::move(entry));
        } else if (entry.value.isSequence()) {
            // An empty list adds nothing; a list inside the list is refused.
            for (const Node& source : entry.value.items())
                mergeFrom(source);
        } else {
            // A null or any other scalar is refused inside this call.
            mergeFrom(entry.value);
        }
    }
}

} // namespace

bool isMergeKey(const Node& key) {
    return key.isScalar() && key.text() == "<<" &&
           (key.tag() == kMergeTag || (key.tag().empty() && (key.scalarStyle() == ScalarStyle::Plain ||
                                                             key.scalarStyle() == ScalarStyle::Any)));
}

bool hasMergeKey(const Node& node) {
    if (!node.isMapping())
        return false;
    const auto& entries = node.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const MapEntry& entry) { return isMergeKey(entry.key); });
}

Node withMergeKeys(const Node& mapping) {
    if (!hasMergeKey(mapping))
        return mapping;
    Node result = emptyLike(mapping);
    resolveInto(mapping.entries(), result.entries());
    return result;
}

Node withMergeKeys(Node&& mapping) {
    if (!hasMergeKey(mapping))
        return std::move(mapping);
    Node result = emptyLike(mapping);
    // The named parameter is a non-const lvalue, which makes the template move the own entries;
    // merged ones are still copied.
    resolveInto(mapping.entries(), result.entries());
    return result;
}

} // namespace tarnwick::yaml
