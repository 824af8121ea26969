/*
 * Pins down how the in-memory YAML tree behaves: which type a scalar text resolves to, how lookups
 * and typed reads answer or fail, and how edits, assignment and merging change a tree. Inputs
 * mostly come from load, and results are judged through accessors, node equality or the text emit
 * gives back, so a change in the parser or emitter can show up here too. Inputs and expected
 * positions belong together: one more space in a text moves the columns. The tests share no state.
 */
#include "common/yaml/Emitter.h"
#include "common/yaml/MergeKeys.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarnwick::yaml {
namespace {

// Keeps the mapping's order and lists a repeated key each time it occurs, so one comparison covers
// order, duplicates and removals.
std::vector<std::string> keysOf(const Node& mapping) {
    std::vector<std::string> keys;
    for (const auto& entry : mapping.entries()) {
        keys.emplace_back(entry.key.text());
    }
    return keys;
}

TEST(YamlNode, ScalarTypesFollowTheCore) {
    struct Case {
        const char* yaml;
        ScalarType type;
    };
    // Style and tag weigh more than the text: 7890 is an int when plain, but a string when quoted
    // or in a block scalar. An explicit !!int or !!str decides against the style or the text, a
    // lone "!" makes 12 a string, and a tag the resolver has no type for gives Other.
    const Case cases[] = {
        {"v: ", ScalarType::Null},
        {"v: ~", ScalarType::Null},
        {"v: NULL", ScalarType::Null},
        {"v: true", ScalarType::Bool},
        {"v: False", ScalarType::Bool},
        {"v: yes", ScalarType::String}, // YAML 1.1 Boolean: a string to the core
        {"v: off", ScalarType::String},
        {"v: 7890", ScalarType::Int},
        {"v: -12", ScalarType::Int},
        {"v: 0x1F", ScalarType::Int},
        {"v: 0o17", ScalarType::Int},
        {"v: 0b101", ScalarType::Int},
        {"v: 99999999999999999999", ScalarType::Float}, // too big for int64: a float, as in the core
        {"v: 1.5", ScalarType::Float},
        {"v: 1e3", ScalarType::Float},
        {"v: .inf", ScalarType::Float},
        {"v: 1.2.3.4", ScalarType::String},
        {"v: 2024-01-01", ScalarType::String},
        {"v: '7890'", ScalarType::String},
        {"v: \"true\"", ScalarType::String},
        {"v: |\n  7890\n", ScalarType::String},
        {"v: !!int '7890'", ScalarType::Int},
        {"v: !!str true", ScalarType::String},
        {"v: ! 12", ScalarType::String},
        {"v: !custom 12", ScalarType::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        EXPECT_EQ(load(c.yaml).at("v").scalarType(), c.type);
    }
}

TEST(YamlNode, TypedReads) {
    Node root = load("port: 7890\n"
                     "hex: 0xff\n"
                     "min: -9223372036854775808\n"
                     "allow-lan: true\n"
                     "name: 香港 01\n"
                     "ratio: 0.25\n"
                     "none: null\n");
    EXPECT_EQ(root.getInt("port"), 7890);
    // Prefixed integers are converted, not just classified: 0xff is 15 * 16 + 15 = 255.
    EXPECT_EQ(root.getInt("hex"), 255);
    // The digits alone, 9223372036854775808, are one more than int64 can hold, so the sign has to
    // be taken into account before the range is judged.
    EXPECT_EQ(root.getInt("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(root.getBool("allow-lan"), true);
    EXPECT_EQ(root.getString("name"), "香港 01");
    EXPECT_EQ(root.getFloat("ratio"), 0.25);
    // A float read accepts an int scalar and widens it; the reverse does not hold, as the
    // out-of-range integer in the next test shows.
    EXPECT_EQ(root.getFloat("port"), 7890.0);
    // Absent and null both read as "not set".
    EXPECT_EQ(root.getString("absent"), std::nullopt);
    EXPECT_EQ(root.getInt("none"), std::nullopt);
    // The text stays as written, whatever type the scalar resolves to.
    EXPECT_EQ(root.at("port").text(), "7890");
}

TEST(YamlNode, WrongTypesFailWithPosition) {
    Node root = load("proxies:\n"
                     "  - name: a\n"
                     "    port: '443'\n"
                     "    tls: yes\n"
                     "    big: 9223372036854775808\n"
                     "    name2: 123\n"
                     "    opts: {x: 1}\n");
    // A reference into root, which the lambdas below capture in turn; root must stay alive and
    // unedited until the loop has run them.
    const Node& proxy = root.at("proxies").items()[0];
    struct Case {
        const char* name;
        // Wrapped in a function so that the read happens inside the try block of the loop, not
        // while the table is being built.
        std::function<void()> read;
        YamlErrorKind kind;
        std::size_t line;
        std::size_t column;
        const char* problem;
    };
    const Case cases[] = {
        {"quoted port is not an int", [&] { (void)proxy.getInt("port"); }, YamlErrorKind::WrongType, 3, 11,
         "port: expected an integer, found string \"443\""},
        {"yes is not a bool", [&] { (void)proxy.getBool("tls"); }, YamlErrorKind::WrongType, 4, 10,
         "tls: expected a boolean, found string \"yes\""},
        {"int out of range", [&] { (void)proxy.getInt("big"); }, YamlErrorKind::WrongType, 5, 10,
         "big: expected an integer, found float \"9223372036854775808\""},
        {"number is not a string", [&] { (void)proxy.getString("name2"); }, YamlErrorKind::WrongType, 6, 12,
         "name2: expected a string, found int \"123\""},
        {"mapping is not a string", [&] { (void)proxy.getString("opts"); }, YamlErrorKind::WrongType, 7, 11,
         "opts: expected a string, found mapping"},
        {"sequence is not a mapping", [&] { (void)root.at("proxies").find("x"); }, YamlErrorKind::WrongType,
         2, 3, "expected a mapping, found sequence"},
        {"scalar is not a sequence", [&] { (void)proxy.at("name").items(); }, YamlErrorKind::WrongType, 2, 11,
         "expected a sequence, found string \"a\""},
        {"missing key", [&] { (void)proxy.at("server"); }, YamlErrorKind::MissingKey, 2, 5,
         "missing key \"server\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            // Reached only if the read returned. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const YamlError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.problem(), c.problem);
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.column(), c.column);
        }
    }
}

TEST(YamlNode, SetReplacesInPlaceAndAppendsNewKeysLast) {
    Node root = load("mode: rule\nport: 1\nmode: global\nlog-level: info\n");
    root.set("mode", Node::string("direct"));
    root.set("secret", Node::string("s"));
    // The replaced "mode" keeps its place, the second one stays, and only the unknown key goes to
    // the end.
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"mode", "port", "mode", "log-level", "secret"}));
    // Only the first of two equal keys changes.
    EXPECT_EQ(root.entries()[0].value.text(), "direct");
    EXPECT_EQ(root.entries()[2].value.text(), "global");

    // Unlike set, remove takes out every equal key and returns how many there were; none at all is
    // 0, not an error.
    EXPECT_EQ(root.remove("mode"), 2u);
    EXPECT_EQ(root.remove("mode"), 0u);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"port", "log-level", "secret"}));
    EXPECT_EQ(emit(root), "port: 1\nlog-level: info\nsecret: s\n");
}

TEST(YamlNode, SetKeepsTheKeyNodeAndTheMappingStyle) {
    Node root = load("{'mode': rule, port: 1}");
    root.set("mode", Node::string("global"));
    // Only the value node is exchanged: the key keeps its single quotes and the mapping its
    // braces, while the new value is written plain.
    EXPECT_EQ(emit(root), "{'mode': global, port: 1}\n");
}

TEST(YamlNode, LookupMatchesScalarKeyTextOnly) {
    // The first key is a sequence and has no scalar text to compare; a lookup has to pass over it
    // without failing.
    Node root = load("? [a]\n: list key\n80: int key\n'a': quoted\n");
    EXPECT_EQ(root.getString("80"), "int key");
    EXPECT_EQ(root.getString("a"), "quoted");
    // Comparison is case-sensitive, and find answers a missing key with a null pointer where at
    // would throw.
    EXPECT_EQ(root.find("A"), nullptr);
}

TEST(YamlNode, SequenceEdits) {
    Node rules = load("[R1, R2]");
    rules.insert(0, Node::string("Q"));
    // After the first insert the size is 3, so index 3 is the end and still allowed; 9 lies beyond
    // it and throws, leaving the four items as they were.
    rules.insert(3, Node::string("Z"));
    EXPECT_THROW(rules.insert(9, Node::string("X")), YamlError);
    std::vector<std::string> texts;
    for (const Node& item : rules.items()) {
        texts.emplace_back(item.text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Q", "R1", "R2", "Z"}));
}

// A node changes kind only by assignment; whatever it held before is gone, and what it takes
// may be one of its own children.
TEST(YamlNode, AssignmentReplacesKindAndContents) {
    const Node mapping = load("{a: [1, 2], b: !!str x}");
    const Node sequence = load("[x, {y: z}]");
    const Node scalar = load("&n plain");
    // Every source is assigned over every target, nine pairs, so each change of kind occurs as
    // well as each kind over itself.
    const Node* sources[] = {&mapping, &sequence, &scalar};
    for (const Node* from : sources) {
        for (const Node* to : sources) {
            Node copied = *to;
            copied = *from;
            EXPECT_EQ(copied, *from);
            // Compared separately, so that the result does not depend on whether node equality
            // looks at anchors.
            EXPECT_EQ(copied.anchor(), from->anchor());
            Node moved = *to;
            // The sources are const and used again in later rounds, so the move consumes a copy.
            Node source = *from;
            moved = std::move(source);
            EXPECT_EQ(moved, *from);
        }
    }

    Node root = load("{keep: {inner: [1, {deep: v}]}}");
    // The source lives inside the contents being replaced. It has to be taken out before the old
    // contents are released, or the assignment would read freed memory.
    root = std::move(root.at("keep"));
    EXPECT_EQ(root, load("{inner: [1, {deep: v}]}"));
    Node list = load("[[a, b], c]");
    list = std::move(list.items()[0]);
    EXPECT_EQ(list, load("[a, b]"));
    Node copiedChild = load("{k: {v: 1}}");
    // The same trap for copying: the right-hand side is a reference into the target itself.
    copiedChild = copiedChild.at("k");
    EXPECT_EQ(copiedChild, load("{v: 1}"));
    EXPECT_EQ(Node().text(), "null");
}

// Texts up to 31 bytes live in the node, longer ones apart: both read, copy, move, compare and
// emit alike, at the lengths on either side of each limit, with a NUL inside and after them.
TEST(YamlNode, ScalarTextsOfAnyLengthKeepEveryByte) {
    for (const std::size_t length : {0, 1, 15, 16, 30, 31, 32, 33, 200}) {
        SCOPED_TRACE(length);
        std::string text(length, 'x');
        if (length > 2)
            text[length / 2] = '\0';
        const Node node = Node::string(text);
        EXPECT_EQ(node.text(), text);
        // A string_view promises no terminator, but the node's text has one just past its end,
        // even with a NUL in the middle.
        EXPECT_EQ(node.text().data()[length], '\0');
        Node copied = node;
        EXPECT_EQ(copied.text(), text);
        Node moved = std::move(copied);
        EXPECT_EQ(moved.text(), text);
        EXPECT_EQ(moved, node);
        // Replaced by itself, by a shorter and by a longer text.
        moved.setText(moved.text());
        // The view given to setText pointed into the node's own storage, so old and new text
        // overlapped.
        EXPECT_EQ(moved.text(), text);
        moved.setText("short");
        EXPECT_EQ(moved.text(), "short");
        // 40 bytes exceed the 31 that fit in the node, so the text moves to separate storage; the
        // assignment after it brings the shorter lengths back.
        moved.setText(std::string(40, 'y'));
        EXPECT_EQ(moved.text(), std::string(40, 'y'));
        moved = node;
        EXPECT_EQ(moved.text(), text);

        // The added letters keep the key from being empty and shift the lengths: at 30, the key
        // has 31 bytes and still fits in the node, while the value has 32 and does not.
        const std::string key = std::string(length, 'a') + "k";
        Node mapping = Node::mapping();
        mapping.set(key, Node::scalar(key + "v"));
        EXPECT_EQ(load(emit(mapping)).at(key).text(), key + "v");
    }
    // A default string_view has a null data pointer, which must count as empty text.
    EXPECT_EQ(Node::scalar(std::string_view()).text(), "");
}

TEST(YamlNode, MergeKeysResolveLikeTheCore) {
    Node root = load("base: &base {type: ss, port: 1, udp: true}\n"
                     "extra: &extra {port: 2, tls: true}\n"
                     "proxy:\n"
                     "  name: a\n"
                     "  <<: [*extra, *base]\n"
                     "  udp: false\n");
    Node merged = withMergeKeys(root.at("proxy"));
    // Merged entries stand where "<<" stood, source by source: extra gives port and tls, then base
    // adds only type, because port is already there and udp is the mapping's own key.
    EXPECT_EQ(keysOf(merged), (std::vector<std::string>{"name", "port", "tls", "type", "udp"}));
    EXPECT_EQ(merged.getInt("port"), 2);     // earlier merge source wins
    EXPECT_EQ(merged.getBool("udp"), false); // own key wins, wherever it stands
    EXPECT_EQ(merged.getString("type"), "ss");
    // The tree itself still says what the file says.
    EXPECT_EQ(root.at("proxy").size(), 3u);

    // Only a plain << merges. Quoted, it is an ordinary key, so the 2, which could not be merged,
    // is accepted as its value.
    Node quoted = load("a: {x: 1}\nb: {'<<': 2}\n");
    EXPECT_EQ(withMergeKeys(quoted.at("b")).getInt("<<"), 2);
    try {
        (void)withMergeKeys(load("a: 1\n<<: [{b: 2}, 3]\n"));
        ADD_FAILURE() << "a merged scalar was accepted";
    } catch (const YamlError& error) {
        EXPECT_EQ(error.kind(), YamlErrorKind::BadMergeKey);
        EXPECT_EQ(error.line(), 2u);
    }

    // Given up, the mapping's entries move; one without "<<" comes back as it is.
    Node given = root.at("proxy");
    Node movedMerge = withMergeKeys(std::move(given));
    EXPECT_EQ(movedMerge, merged);
    Node plain = root.at("base");
    EXPECT_FALSE(hasMergeKey(plain));
    EXPECT_TRUE(hasMergeKey(root.at("proxy")));
    EXPECT_EQ(withMergeKeys(Node(plain)), plain);
}

TEST(YamlNode, FloatTextIsShortestAndReadsBack) {
    for (double value : {0.5, 1.0, -2.0, 1e21, 1.0 / 3.0, 5e-324}) {
        SCOPED_TRACE(value);
        Node node = Node::floating(value);
        EXPECT_EQ(node.scalarType(), ScalarType::Float);
        EXPECT_EQ(node.asFloat(), value);
        // The text must resolve to a float without help from a tag: 1.0 written as "1" would come
        // back as an int.
        EXPECT_EQ(resolvePlain(node.text()), ScalarType::Float) << node.text();
    }
    EXPECT_EQ(Node::floating(std::numeric_limits<double>::infinity()).text(), ".inf");
    // NaN is unequal even to itself, so it cannot join the loop's equality check.
    EXPECT_TRUE(std::isnan(Node::floating(std::nan("")).asFloat()));
}

} // namespace
} // namespace tarnwick::yaml
