#include "common/yaml/MergeKeys.h"

#include "common/yaml/YamlError.h"

#include <string>
#include <unordered_set>

namespace tarnwick::yaml {

namespace {

bool isMergeKey(const Node& key) {
    return key.isScalar() && key.text() == "<<" &&
           (key.tag() == kMergeTag || (key.tag().empty() && (key.scalarStyle() == ScalarStyle::Plain ||
                                                             key.scalarStyle() == ScalarStyle::Any)));
}

} // namespace

Node withMergeKeys(const Node& mapping) {
    const auto& entries = mapping.entries();
    std::unordered_set<std::string> taken;
    for (const MapEntry& entry : entries) {
        if (entry.key.isScalar() && !isMergeKey(entry.key)) {
            taken.insert(entry.key.text());
        }
    }
    Node result = mapping;
    auto& out = result.entries();
    out.clear();
    auto mergeFrom = [&](const Node& source) {
        if (!source.isMapping()) {
            throw YamlError(YamlErrorKind::WrongType, "merge value must be a mapping or a list of mappings",
                            source.line(), source.column());
        }
        // A merged mapping may merge others in turn.
        Node resolved = withMergeKeys(source);
        for (const MapEntry& entry : resolved.entries()) {
            if (entry.key.isScalar() && taken.insert(entry.key.text()).second) {
                out.push_back(entry);
            }
        }
    };
    for (const MapEntry& entry : entries) {
        if (!isMergeKey(entry.key)) {
            out.push_back(entry);
        } else if (entry.value.isSequence()) {
            for (const Node& source : entry.value.items()) {
                mergeFrom(source);
            }
        } else {
            mergeFrom(entry.value);
        }
    }
    return result;
}

} // namespace tarnwick::yaml
