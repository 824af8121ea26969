/*
 * Compares two ways of loading the same text: cut at its top-level keys and loaded piece by piece,
 * or read in one go. The one-piece load is the yardstick, and the split one must give an identical
 * tree or the same error. Splitting may decline a text by returning no value, after which
 * loadDocument has to fall back to the whole. Small cases cover where a cut is allowed and where
 * it is not, and a large generated profile covers the gathering of keys into pieces.
 */
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick::yaml {
namespace {

// A threshold that no text reaches, so loadDocument never tries to split.
constexpr std::size_t kOnePiece = std::numeric_limits<std::size_t>::max();

using Outcome = std::variant<std::optional<Node>, YamlError>;

// Passing 0 makes every text large enough to split. The limits are taken by value, so the caller's
// copy keeps its own threshold, and an error is returned as a value so that two failures can be
// compared field by field.
Outcome loadWith(const std::string& yaml, LoadLimits limits, std::size_t splitFromBytes) {
    limits.splitFromBytes = splitFromBytes;
    try {
        return loadDocument(yaml, limits);
    } catch (const YamlError& error) {
        return error;
    }
}

// The same tree (positions, anchors and aliases included), or the same error.
void expectSameOutcome(const Outcome& split, const Outcome& whole) {
    // Stops here when one load failed and the other did not, since the std::get calls below would
    // throw on the wrong alternative.
    ASSERT_EQ(split.index(), whole.index());
    if (const auto* error = std::get_if<YamlError>(&whole)) {
        const auto& other = std::get<YamlError>(split);
        EXPECT_EQ(other.kind(), error->kind());
        EXPECT_EQ(other.problem(), error->problem());
        EXPECT_EQ(other.context(), error->context());
        EXPECT_EQ(other.line(), error->line());
        EXPECT_EQ(other.column(), error->column());
        return;
    }
    const auto& tree = std::get<std::optional<Node>>(whole);
    const auto& splitTree = std::get<std::optional<Node>>(split);
    // A load can succeed without giving a node, so presence is compared before either tree is
    // dereferenced.
    ASSERT_EQ(splitTree.has_value(), tree.has_value());
    if (tree) {
        EXPECT_TRUE(identical(*splitTree, *tree));
    }
}

TEST(YamlSplitLoad, GivesWhatTheLoadInOnePieceGives) {
    struct Case {
        const char* name;
        std::string yaml;
        bool split; // loaded by top-level key; otherwise in one piece
        LoadLimits limits = {};
    };
    // The two-list text counts 11 nodes: the root, two keys, two sequences and six numbers. Either
    // half alone has 6, within a bound of 9, so a split load has to add up its pieces to notice
    // the excess; 11 is the exact figure that still passes.
    LoadLimits nineNodes;
    nineNodes.maxNodes = 9;
    LoadLimits elevenNodes;
    elevenNodes.maxNodes = 11;
    // Two uses of *x and one of *y make 3, which the bound still allows; a second *y makes 4 and
    // exceeds it, though neither key has more than 2.
    LoadLimits threeAliases;
    threeAliases.maxAliases = 3;
    LoadLimits fourAliases;
    fourAliases.maxAliases = 4;
    // In "a: [[1]]" the root mapping and two sequences are nested three deep.
    LoadLimits depthTwo;
    depthTwo.maxDepth = 2;
    // False means that splitting declines, not that the text is bad. Some of these load well in
    // one piece but have a line at column 0 that only looks like a key, as in a flow list
    // continued there, or an alias whose anchor sits under another key. Others are malformed and
    // are left to the whole load, so that its error is the one reported.
    const Case cases[] = {
        {"profile",
         "# made by hand\nmixed-port: 7890\nallow-lan: false\nmode: rule\ndns:\n  enable: true\n"
         "  nameserver: [1.1.1.1, 'tls://8.8.8.8']\nproxies:\n  - name: a\n    type: ss\n    port: 443\n"
         "proxy-groups:\n- name: g\n  type: select\n  proxies:\n  - a\n  - DIRECT\nrules:\n"
         "- DOMAIN-SUFFIX,example.com,g\n- MATCH,DIRECT\n",
         true},
        {"comments and blank lines between keys",
         "\n# top\na: 1\n\n# between\n  # indented\nb:\n- x\n# after\n", true},
        {"block scalars", "a: |\n  one\n  two\n\nb: >-\n  x\n  y\nc: |+\n  kept\n\n\nd: |2\n   three\ne: 1\n",
         true},
        {"plain scalar over lines", "a: one\n  two\n   three\nb: 1\n", true},
        {"empty values", "a:\nb:\n  c:\nd: &e\nf: 1\n", true},
        {"quoted keys", "\"a b\": 1\n'c': 2\nd\"e: 3\n", true},
        {"anchors within a key", "groups:\n  - &g {name: a}\n  - *g\nother: [&x 1, *x]\nlast: [&x 2, *x]\n",
         true},
        {"BOM at the start",
         "\xEF\xBB\xBF"
         "a: 1\nb: 2\n",
         true},
        {"CRLF", "a: 1\r\nb:\r\n- x\r\n- \"y\r\n  z\"\r\nc: 3\r\n", true},
        {"node bound at its figure", "a: [1, 2, 3]\nb: [4, 5, 6]\n", true, elevenNodes},
        {"alias bound at its figure", "a: [&x 1, *x, *x]\nb: [&y 1, *y]\n", true, threeAliases},
        {"alias bound with room", "a: [&x 1, *x, *x]\nb: [&y 1, *y]\n", true, fourAliases},
        // Each piece is within a bound that the whole exceeds.
        {"node bound", "a: [1, 2, 3]\nb: [4, 5, 6]\n", false, nineNodes},
        {"alias bound", "a: [&x 1, *x, *x]\nb: [&y 1, *y, *y]\n", false, threeAliases},
        {"depth bound", "a: [[1]]\nb: 1\n", false, depthTwo},
        {"anchor in another key", "a: &x 1\nb: *x\n", false},
        {"anchor of a later key", "a: *x\nb: &x 1\n", false},
        {"double quotes continued at column 0", "a: \"one\ntwo: 2\"\nb: 1\n", false},
        {"single quotes continued at column 0", "a: 'one\ntwo'\nb: 1\n", false},
        {"flow collection over lines", "a: [1,\nb, 2]\nc: 3\n", false},
        {"flow mapping over lines", "a: {x: 1,\ny: 2}\nc: 3\n", false},
        {"unclosed flow collection", "a: 1\nb: [1, 2\nc: 3\n", false},
        {"repeated key", "a: 1\nb: 2\na: 3\n", false},
        {"merge key", "<<: {x: 1}\na: 2\n", false},
        {"quoted merge key", "\"<<\": {x: 1}\na: 2\n", false},
        {"document start", "---\na: 1\nb: 2\n", false},
        {"document end", "a: 1\n...\nb: 2\n", false},
        {"second document", "a: 1\n---\nb: 2\n", false},
        {"directive", "%YAML 1.1\n---\na: 1\nb: 2\n", false},
        {"explicit key", "? a\n: 1\nb: 2\n", false},
        {"anchored root", "&r\na: 1\nb: 2\n", false},
        {"tagged root", "!!map\na: 1\nb: 2\n", false},
        {"root anchor on an indented line", "  &r\na: 1\nb: 2\n", false},
        {"indented first key", "  a: 1\nb: 2\n", false},
        {"flow root", "{a: 1}\nb: 2\n", false},
        {"sequence root", "- a\n- b\n", false},
        {"sequence before a key", "- a\nb: 1\n", false},
        {"scalar root over lines", "plain\ntext\n", false},
        {"key that starts with a dash", "-a: 1\nb: 2\n", false},
        {"tab at column 0", "a: \"x\n\ty\"\nb: 1\n", false},
        {"BOM at a later line",
         "a: 1\n\xEF\xBB\xBF"
         "b: 2\n",
         false},
        {"lone CR", "a: 1\rb: 2\nc: 3\n", false},
        {"line separator", "a: \"x\xE2\x80\xA8y\"\nb: 2\n", false},
        {"bad UTF-8", "a: 1\nb: \xFF\n", false},
        {"key without value", "a: 1\nb\nc: 2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Node> split;
        try {
            // Called directly, because through loadDocument a declined split and a successful one
            // look alike.
            split = detail::loadByTopLevelKeys(c.yaml, c.limits, 0);
        } catch (const std::exception& error) {
            // Declining is expressed by an empty result, so even malformed or oversized input must
            // not throw here.
            ADD_FAILURE() << "threw " << error.what();
        }
        EXPECT_EQ(split.has_value(), c.split);
        const Outcome whole = loadWith(c.yaml, c.limits, kOnePiece);
        if (split) {
            // A successful split is only right if the whole text loads too; splitting must not
            // accept what the ordinary load refuses.
            ASSERT_TRUE(std::holds_alternative<std::optional<Node>>(whole));
            expectSameOutcome(Outcome(split), whole);
        }
        // Run for declined texts as well: this goes through the public entry point and covers the
        // fallback with its error and position.
        expectSameOutcome(loadWith(c.yaml, c.limits, 0), whole);
    }
}

// Keys gathered into pieces of a size, and the loader's own threshold.
TEST(YamlSplitLoad, LargeProfileIsTheSameTree) {
    std::string yaml = "mixed-port: 7890\nproxies:\n";
    for (int i = 0; i < 4000; ++i) {
        yaml += "  - {name: \"node " + std::to_string(i) + "\", type: ss, server: s" + std::to_string(i) +
                ".example.com, port: " + std::to_string(1000 + i) + "}\n";
    }
    yaml += "proxy-groups:\n";
    for (int g = 0; g < 40; ++g) {
        yaml += "- name: group " + std::to_string(g) + "\n  type: select\n  proxies:\n";
        for (int i = 0; i < 100; ++i) {
            // 40 groups of 100 take in the 4000 nodes exactly once: the last index is 39 * 100 +
            // 99 = 3999, so every name refers to a proxy listed above.
            yaml += "  - node " + std::to_string((g * 100 + i) % 4000) + "\n";
        }
    }
    yaml += "rules:\n";
    for (int i = 0; i < 10000; ++i) {
        yaml +=
            "- DOMAIN-SUFFIX,site" + std::to_string(i) + ".example,group " + std::to_string(i % 40) + "\n";
    }
    constexpr std::size_t kSplitFrom = 512 * 1024;
    // Guards the last comparison: if the generated text shrank below the threshold, it would no
    // longer be split and the check would prove nothing.
    ASSERT_GT(yaml.size(), kSplitFrom);
    const Outcome whole = loadWith(yaml, {}, kOnePiece);
    // Two equal errors would also count as the same outcome, so a real tree is required first.
    ASSERT_TRUE(std::holds_alternative<std::optional<Node>>(whole));
    // From no gathering at all to pieces of 256 KiB; the size may change how the work is divided,
    // but not the tree.
    for (std::size_t pieceBytes : {std::size_t{0}, std::size_t{64 * 1024}, std::size_t{256 * 1024}}) {
        SCOPED_TRACE(pieceBytes);
        auto split = detail::loadByTopLevelKeys(yaml, {}, pieceBytes);
        ASSERT_TRUE(split.has_value());
        expectSameOutcome(Outcome(std::move(split)), whole);
    }
    // The same text through loadDocument, with a threshold that it exceeds.
    expectSameOutcome(loadWith(yaml, {}, kSplitFrom), whole);
}

} // namespace
} // namespace tarnwick::yaml
