/*
 * Checks the YAML loader from text to Node tree: the errors it raises and their positions, the
 * limits it enforces, and how aliases, anchors and repeated keys come out. The tables of failing
 * input go through loadError, which turns the thrown YamlError into a value to compare, while the
 * other tests read the tree given by load or loadDocument. The last test covers
 * findRepeatedTopLevelKey, which answers from the text without handing back a tree.
 */
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::yaml {
namespace {

// Returns the error by value so that callers can check its fields. If the text loads, the test is
// marked as failed but carries on with a placeholder Syntax error; an exception of another type is
// not caught here.
YamlError loadError(const std::string& yaml, const LoadLimits& limits = {}) {
    try {
        loadDocument(yaml, limits);
    } catch (const YamlError& error) {
        return error;
    }
    ADD_FAILURE() << "loaded without error: " << yaml.substr(0, 80);
    return YamlError(YamlErrorKind::Syntax, "none");
}

// "lol" repeated by nine levels of nine aliases each: 9^9 nodes once expanded.
std::string billionLaughs() {
    std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        // Each level's aliases name the anchor on the line above, which is complete by then. So a
        // holds 9 scalars, b 81 and c 729, while the text grows by one short line a level.
        std::string previous(1, static_cast<char>(level - 1));
        text += std::string(1, level) + ": &" + std::string(1, level) + " [";
        for (int i = 0; i < 9; ++i) {
            text += (i > 0 ? ", *" : "*") + previous;
        }
        text += "]\n";
    }
    return text;
}

TEST(YamlLoad, EmptyStreamHasNoDocument) {
    for (const char* text : {"", "# only a comment\n", "\n\n"}) {
        SCOPED_TRACE(text);
        // loadDocument tells an empty stream from a document holding null; load gives a null node
        // for both.
        EXPECT_FALSE(loadDocument(text).has_value());
        EXPECT_TRUE(load(text).isNull());
    }
    // An explicit empty document is a document holding null.
    auto document = loadDocument("---\n");
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(document->isNull());
}

TEST(YamlLoad, ErrorsCarryProblemLineAndColumn) {
    struct Case {
        const char* name;
        std::string yaml;
        YamlErrorKind kind;
        std::size_t line;
        std::size_t column;
        const char* problem;
    };
    const Case cases[] = {
        {"unclosed flow sequence", "a: 1\nb: [1, 2\nc: 3\n", YamlErrorKind::Syntax, 3, 2,
         "did not find expected ',' or ']'"},
        {"value where none may be", "a: b: c\n", YamlErrorKind::Syntax, 1, 5,
         "mapping values are not allowed in this context"},
        {"bad indentation", "a:\n  b: 1\n c: 2\n", YamlErrorKind::Syntax, 3, 2, "did not find expected key"},
        {"tab indentation", "a:\n\tb: 1\n", YamlErrorKind::Syntax, 2, 1,
         "found character that cannot start any token"},
        {"invalid UTF-8", "a: 1\nb: \xff\n", YamlErrorKind::Syntax, 2, 4, "invalid leading UTF-8 octet"},
        {"second document", "a: 1\n---\nb: 2\n", YamlErrorKind::MultipleDocuments, 2, 1,
         "expected a single document but found another"},
        {"unknown alias", "a: 1\nb: *missing\n", YamlErrorKind::UnknownAlias, 2, 4,
         "alias *missing names no anchor defined before it"},
        {"alias of itself", "a: &x [1, *x]\n", YamlErrorKind::UnknownAlias, 1, 11,
         "alias *x names no anchor defined before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YamlError error = loadError(c.yaml);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.category(), ErrorCategory::BadInput);
        EXPECT_EQ(error.problem(), c.problem);
        EXPECT_EQ(error.line(), c.line);
        EXPECT_EQ(error.column(), c.column);
        EXPECT_NE(error.description().find("line " + std::to_string(c.line)), std::string::npos)
            << error.description();
    }
}

TEST(YamlLoad, SyntaxErrorNamesItsContext) {
    YamlError error = loadError("a: [1, 2\n");
    // The context gives the place where the broken construct opened, here the "[" in column 4.
    EXPECT_EQ(error.context(), "while parsing a flow sequence at line 1, column 4");
    EXPECT_NE(error.description().find(error.context()), std::string::npos);
}

TEST(YamlLoad, BoundsRefuseHostileInput) {
    struct Case {
        const char* name;
        std::string yaml;
        LoadLimits limits;
        YamlErrorKind kind;
    };
    LoadLimits small;
    small.maxInputBytes = 16;
    LoadLimits shallow;
    shallow.maxDepth = 3;
    LoadLimits fewNodes;
    fewNodes.maxNodes = 10;
    LoadLimits fewAliases;
    fewAliases.maxAliases = 2;
    // The small limits are passed by little: 22 bytes against 16, 11 nodes against 10 (ten numbers
    // and their sequence), 3 aliases against 2. Depth counts nested collections, and "a: {b: [c,
    // [d]]}" has four against 3. In the alias case the text alone reaches three levels, but *x
    // stands inside the second and its copy adds two, making four, so depth has to be checked on
    // the expanded tree.
    const Case cases[] = {
        {"input too large", "key: 0123456789abcdef\n", small, YamlErrorKind::TooLarge},
        {"nesting too deep", "a: {b: [c, [d]]}\n", shallow, YamlErrorKind::TooDeep},
        {"alias nests too deep", "x: &x [[1]]\ny: [*x]\n", shallow, YamlErrorKind::TooDeep},
        {"deep flow nesting at the default bound",
         std::string(100000, '[') + std::string(100000, ']'),
         {},
         YamlErrorKind::TooDeep},
        {"deep block nesting at the default bound",
         [] {
             std::string text;
             for (int i = 0; i < 200; ++i) {
                 text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
             }
             return text;
         }(),
         {},
         YamlErrorKind::TooDeep},
        {"too many nodes", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", fewNodes, YamlErrorKind::TooManyNodes},
        {"too many aliases", "a: &a 1\nb: [*a, *a, *a]\n", fewAliases, YamlErrorKind::TooManyAliases},
        {"billion laughs at the default bounds", billionLaughs(), {}, YamlErrorKind::TooManyNodes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(c.yaml, c.limits).kind(), c.kind);
    }
}

TEST(YamlLoad, InputExactlyAtTheBoundsLoads) {
    LoadLimits limits;
    // The bounds are inclusive: "a: [1, 2]" is 9 bytes, and the newline and "b:" make 12. The
    // mapping and the sequence are the two levels, as scalars add none.
    limits.maxInputBytes = 12;
    limits.maxDepth = 2;
    limits.maxNodes = 7; // mapping, key a, sequence, 1, 2, key b, null
    EXPECT_NO_THROW(loadDocument("a: [1, 2]\nb:", limits));
}

TEST(YamlLoad, AliasesExpandIntoCopies) {
    Node root = load("base: &b {type: ss, port: 1}\nlist: [*b, *b]\n");
    ASSERT_EQ(root.at("list").size(), 2u);
    for (const Node& item : root.at("list").items()) {
        EXPECT_EQ(item.getString("type"), "ss");
        // A copy remembers the anchor it came from but carries no anchor of its own.
        EXPECT_EQ(item.aliasOf(), "b");
        EXPECT_TRUE(item.anchor().empty());
    }
    // Copies are independent of each other and of the anchored node.
    root.at("list").items()[0].set("port", Node::integer(2));
    EXPECT_EQ(root.at("base").getInt("port"), 1);
    EXPECT_EQ(root.at("list").items()[1].getInt("port"), 1);
}

TEST(YamlLoad, RedefinedAnchorAppliesToLaterAliases) {
    // An alias takes the latest anchor of that name before it, so the second &x changes d and
    // leaves b at 1.
    Node root = load("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
    EXPECT_EQ(root.getInt("b"), 1);
    EXPECT_EQ(root.getInt("d"), 2);
}

TEST(YamlLoad, PositionsAreOneBased) {
    Node root = load("a: 1\nlist:\n  - x\n  - {k: v}\n");
    EXPECT_EQ(root.line(), 1u);
    EXPECT_EQ(root.column(), 1u);
    // Two spaces, a dash and a space put "{" in column 5: an item's position is that of its value,
    // not of its dash.
    const Node& second = root.at("list").items()[1];
    EXPECT_EQ(second.line(), 4u);
    EXPECT_EQ(second.column(), 5u);

    // A column beyond what a node keeps reads as the largest it keeps, not as a wrapped one.
    Node far = Node::null();
    far.setPosition(1, Node::kMaxColumn + 5);
    EXPECT_EQ(far.column(), Node::kMaxColumn);
    // A line number kept in 16 bits would come back as 4464. The new position also replaces the
    // capped column.
    far.setPosition(70000, 17);
    EXPECT_EQ(far.line(), 70000u);
    EXPECT_EQ(far.column(), 17u);
}

// Long lists and mappings, alone or among others at their level, as the outermost collection or
// inside another, come out whole and in order, and what follows them still loads.
TEST(YamlLoad, LongCollectionsKeepEveryChildInOrder) {
    constexpr int kLong = 5000;
    std::string text = "names:\n";
    for (int i = 0; i < kLong; ++i) {
        text += "  k" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    }
    text += "rules:\n";
    for (int i = 0; i < kLong; ++i) {
        text += "  - R" + std::to_string(i) + "\n";
    }
    text += "groups:\n  - [first]\n  -\n";
    for (int i = 0; i < kLong; ++i) {
        text += "    - G" + std::to_string(i) + "\n";
    }
    text += "after: [x, y]\n";

    // "- - L0" opens the inner list on the outer dash's own line, and the lines indented by two
    // continue it. "- keep" then returns to the outer list, which ends up with three items.
    std::string top = "- - L0\n";
    for (int i = 1; i < kLong; ++i) {
        top += "  - L" + std::to_string(i) + "\n";
    }
    top += "- keep\n- last\n";

    const Node root = load(text);
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root.entries()[0].key.text(), "names");
    const auto& rules = root.at("rules").items();
    const auto& names = root.at("names").entries();
    const auto& groups = root.at("groups").items();
    ASSERT_EQ(rules.size(), std::size_t(kLong));
    ASSERT_EQ(names.size(), std::size_t(kLong));
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[1].size(), std::size_t(kLong));
    for (int i : {0, 1, kLong / 2, kLong - 1}) {
        EXPECT_EQ(rules[i].text(), "R" + std::to_string(i));
        EXPECT_EQ(names[i].key.text(), "k" + std::to_string(i));
        EXPECT_EQ(names[i].value.text(), "v" + std::to_string(i));
        EXPECT_EQ(groups[1].items()[i].text(), "G" + std::to_string(i));
    }
    EXPECT_EQ(groups[0], load("[first]"));
    EXPECT_EQ(root.at("after"), load("[x, y]"));

    const Node list = load(top);
    ASSERT_EQ(list.size(), 3u);
    ASSERT_EQ(list.items()[0].size(), std::size_t(kLong));
    EXPECT_EQ(list.items()[0].items()[kLong - 1].text(), "L" + std::to_string(kLong - 1));
    EXPECT_EQ(list.items()[1].text(), "keep");
    EXPECT_EQ(list.items()[2].text(), "last");
}

TEST(YamlLoad, DuplicateKeysAreKeptInOrder) {
    Node root = load("mode: rule\nmode: global\n");
    ASSERT_EQ(root.size(), 2u);
    // Lookup by name gives the first of the repeated entries.
    EXPECT_EQ(root.getString("mode"), "rule");
}

// Read from the events alone, a repeated top-level key is found as the tree would show it.
TEST(YamlLoad, ARepeatedTopLevelKeyIsFoundWithoutATree) {
    struct Case {
        const char* name;
        const char* yaml;
        std::optional<std::string> key;
        std::size_t line;
    };
    // Keys are compared by the value they stand for, so quotes, escapes, tags and aliases do not
    // hide a repeat, and the line is that of the later occurrence. Plain merge keys, even through
    // an alias, do not count, nor do nested keys, collection keys or keys of a second document.
    // Where x is anchored first on k and then on [1], *x means the list and does not repeat k.
    const Case cases[] = {
        {"plain", "secret: a\nport: 1\nsecret: ''\n", "secret", 3},
        {"quoted and plain", "\"allow-lan\": false\nallow-lan: true\n", "allow-lan", 2},
        {"escaped", "secret: a\n\"\\x73ecret\": b\n", "secret", 2},
        {"tagged", "secret: a\n!!str secret: b\n", "secret", 2},
        {"by alias", "x: &k secret\nsecret: a\n*k : b\n", "secret", 3},
        {"flow mapping", "{port: 1, mode: rule, port: 2}", "port", 1},
        {"after a long value", "rules:\n  - {a: [1, {b: 2}]}\n  - c\nmode: x\nrules: []\n", "rules", 5},
        {"merge keys repeat", "<<: {a: 1}\n<<: {b: 2}\na: 3\n", {}, 0},
        {"quoted merge key is a key", "'<<': 1\n'<<': 2\n", "<<", 2},
        {"merge key by alias", "m: &m <<\n<<: {a: 1}\n*m : {b: 2}\n", {}, 0},
        {"anchor named again for a list", "a: &x k\nk: 1\nb: &x [1]\n*x : 2\n", {}, 0},
        {"nested keys repeat", "dns: {listen: a, listen: b}\nport: 1\n", {}, 0},
        {"complex keys", "? [a]\n: 1\n? [a]\n: 2\n", {}, 0},
        {"root is a list", "- a\n- a\n", {}, 0},
        {"empty", "", {}, 0},
        {"a second document after", "a: 1\n---\na: 2\n", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RepeatedKey> repeated = findRepeatedTopLevelKey(c.yaml);
        // Has to be a fatal check: past it, a found repeat means c.key holds a value and can be
        // dereferenced.
        ASSERT_EQ(repeated.has_value(), c.key.has_value());
        if (!repeated)
            continue;
        EXPECT_EQ(repeated->key, *c.key);
        EXPECT_EQ(repeated->line, c.line);
    }
    // Broken text must throw rather than pass for "no repeat".
    EXPECT_THROW(findRepeatedTopLevelKey("a: [1\nb: 2\n"), YamlError);
}

} // namespace
} // namespace tarnwick::yaml
