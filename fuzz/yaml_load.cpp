// YAML loading under its limits: any text loads or fails with YamlError, what a loaded tree
// emits loads again (also after merge keys are applied), a text loaded by top-level key gives
// the tree the load in one piece gives, and the top-level key read twice from the parser's events is
// the one the tree shows.
#include "common/yaml/Emitter.h"
#include "common/yaml/MergeKeys.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "fuzz/support/FuzzSupport.h"

#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tighter bounds than the app's keep each run short; the code paths are the same.
    yaml::LoadLimits limits;
    limits.maxNodes = 20'000;
    limits.maxAliases = 2'000;
    limits.splitFromBytes = std::numeric_limits<std::size_t>::max();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<yaml::Node> split;
    try {
        split = yaml::detail::loadByTopLevelKeys(text, limits, size % 3 == 0 ? 0 : size / 3);
    } catch (...) {
        fuzz::require(false, "the load by top-level key falls back instead of throwing");
    }
    std::optional<yaml::Node> root;
    try {
        root = yaml::loadDocument(text, limits);
    } catch (const yaml::YamlError&) {
        fuzz::require(!split, "what loads by top-level key loads in one piece");
        return 0;
    }
    if (split) {
        fuzz::require(root && yaml::identical(*split, *root),
                      "the same tree by top-level key and in one piece");
    }
    if (!root)
        return 0;
    // What the events say repeats at the top is what the tree shows.
    std::optional<std::string> repeated;
    if (root->isMapping()) {
        std::unordered_set<std::string_view> keys;
        for (const yaml::MapEntry& entry : root->entries()) {
            if (entry.key.isScalar() && !yaml::isMergeKey(entry.key) &&
                !keys.insert(entry.key.text()).second) {
                repeated = std::string(entry.key.text());
                break;
            }
        }
    }
    try {
        const std::optional<yaml::RepeatedKey> found = yaml::findRepeatedTopLevelKey(text, limits);
        fuzz::require(found.has_value() == repeated.has_value() && (!found || found->key == *repeated),
                      "the repeated top-level key the events find is the tree's");
    } catch (const yaml::YamlError&) {
        fuzz::require(false, "what loads has its top-level keys read");
    }
    std::vector<yaml::Node> trees{*root};
    if (root->isMapping()) {
        try {
            trees.push_back(yaml::withMergeKeys(*root));
        } catch (const yaml::YamlError&) {
            // A "<<" whose value is not a mapping or a list of them: a clean refusal.
        }
    }
    for (const yaml::Node& tree : trees) {
        std::string text;
        try {
            text = yaml::emit(tree);
        } catch (const yaml::YamlError& error) {
            // A clean refusal of what libyaml cannot write (odd tags or anchor names).
            fuzz::require(error.kind() == yaml::YamlErrorKind::Emit, "only emitter refusals");
            continue;
        }
        try {
            yaml::load(text);
        } catch (const yaml::YamlError&) {
            fuzz::require(false, "emitted YAML loads again");
        }
    }
    return 0;
}
