/*
 * Takes trees through load and emit and compares what comes out, byte for byte where the exact
 * writing matters and by type or text where only the meaning does. Parsed trees must keep their
 * order, styles, tags and anchors; trees built in code must be written so that they read back as
 * what they were. Aliases are expanded into copies on loading, so the emitter has to decide for
 * each whether "*name" is still true. Options, refused input and output through a writer callback
 * complete the picture.
 */
#include "common/yaml/Emitter.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tarnwick::yaml {
namespace {

// Written the way the emitter writes, so the round trip must give the same bytes.
constexpr const char* kProfile = R"(mixed-port: 7890
allow-lan: false
mode: rule
log-level: info
secret: ''
external-controller: "127.0.0.1:9090"
dns:
  enable: true
  enhanced-mode: fake-ip
  nameserver: [223.5.5.5, "tls://1.1.1.1"]
proxies:
- &base {name: 香港 01, type: ss, server: hk.example.com, port: 443, password: "p@ss"}
- name: 日本 02
  type: vmess
  server: jp.example.com
  port: 8443
  uuid: 'b831381d-6324-4d53-ad4f-8cda48b30811'
  tls: true
  ws-opts:
    path: /ws
    headers: {Host: jp.example.com}
proxy-groups:
- name: 节点选择
  type: select
  proxies: [香港 01, 日本 02, DIRECT]
- name: 自动
  type: url-test
  proxies: [香港 01, 日本 02]
  url: http://www.gstatic.com/generate_204
  interval: 300
rules:
- DOMAIN-SUFFIX,google.com,节点选择
- GEOIP,CN,DIRECT
- MATCH,节点选择
tagged: !!str 123
custom: !local value
text: |
  line one
  line two
folded: >-
  folded text
shared: *base
empty:
nothing: ~
)";

TEST(YamlRoundTrip, ProfileComesBackByteForByte) {
    Node root = load(kProfile);
    // The profile includes both an empty value and "~", so two nulls that mean the same must keep
    // their different spellings. An edit to the profile has to follow the emitter's own layout,
    // such as list dashes level with their parent key.
    EXPECT_EQ(emit(root), kProfile);
}

TEST(YamlRoundTrip, KeepsKeyOrderStylesTagsAndAnchors) {
    Node root = load(kProfile);
    std::vector<std::string> keys;
    for (const auto& entry : root.entries()) {
        keys.emplace_back(entry.key.text());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"mixed-port", "allow-lan", "mode", "log-level", "secret",
                                        "external-controller", "dns", "proxies", "proxy-groups", "rules",
                                        "tagged", "custom", "text", "folded", "shared", "empty", "nothing"}));
    EXPECT_EQ(root.at("secret").scalarStyle(), ScalarStyle::SingleQuoted);
    EXPECT_EQ(root.at("external-controller").scalarStyle(), ScalarStyle::DoubleQuoted);
    EXPECT_EQ(root.at("text").scalarStyle(), ScalarStyle::Literal);
    // A plain "|" keeps exactly one final line break, and the indentation is not part of the text.
    EXPECT_EQ(root.at("text").text(), "line one\nline two\n");
    EXPECT_EQ(root.at("folded").scalarStyle(), ScalarStyle::Folded);
    EXPECT_EQ(root.at("dns").at("nameserver").collectionStyle(), CollectionStyle::Flow);
    EXPECT_EQ(root.at("dns").collectionStyle(), CollectionStyle::Block);
    // The "!!" shorthand is expanded to the full tag on loading, while a local tag such as
    // "!local" is kept as written.
    EXPECT_EQ(root.at("tagged").tag(), kStrTag);
    EXPECT_EQ(root.at("tagged").scalarType(), ScalarType::String);
    EXPECT_EQ(root.at("custom").tag(), "!local");
    EXPECT_EQ(root.at("proxies").items()[0].anchor(), "base");
    // The alias is a full copy that knows where it came from.
    EXPECT_EQ(root.at("shared").aliasOf(), "base");
    EXPECT_EQ(root.at("shared").getString("name"), "香港 01");
    // Equal although one side was read from an anchored node and the other from an alias to it.
    EXPECT_EQ(root.at("shared"), root.at("proxies").items()[0]);
}

TEST(YamlRoundTrip, ChangedAliasCopyIsWrittenInFull) {
    Node root = load("a: &x {k: 1}\nb: *x\nc: *x\n");
    // Changes the copy under b only; the anchored node and the copy under c keep 1.
    root.at("b").set("k", Node::integer(2));
    std::string text = emit(root);
    // An alias is written only while the copy still equals the anchored node. Writing "*x" for b
    // would silently turn its 2 back into 1.
    EXPECT_EQ(text, "a: &x {k: 1}\nb: {k: 2}\nc: *x\n");
    Node back = load(text);
    EXPECT_EQ(back.at("b").getInt("k"), 2);
    EXPECT_EQ(back.at("c").getInt("k"), 1);
}

TEST(YamlRoundTrip, AliasWhoseAnchorWasRemovedIsWrittenInFull) {
    Node root = load("a: &x [1, 2]\nb: *x\n");
    root.remove("a");
    std::string text = emit(root);
    // With "a" gone, "*x" would name an anchor that the text never defines, and the result could
    // not be loaded.
    EXPECT_EQ(text, "b: [1, 2]\n");
    EXPECT_EQ(load(text).at("b").size(), 2u);
}

TEST(YamlRoundTrip, RepeatedAnchorNameIsWrittenOnce) {
    // Copying an anchored node must not produce a duplicate anchor, which strict readers refuse.
    Node root = load("a: &x [1]\n");
    root.set("b", root.at("a"));
    std::string text = emit(root);
    // The copy carries the anchor name as well, yet it is not an alias, so it is written in full
    // and only the first holder of the name shows it.
    EXPECT_EQ(text, "a: &x [1]\nb: [1]\n");
    EXPECT_NO_THROW(load(text));
}

// Each built node must read back with the type it was built with.
TEST(YamlRoundTrip, BuiltScalarsReadBackWithTheirType) {
    // The written text is the value alone, without the key and line break that the loop adds
    // around it.
    struct Case {
        const char* name;
        Node node;
        ScalarType type;
        const char* written;
    };
    const Case cases[] = {
        {"string that looks like a bool", Node::string("true"), ScalarType::String, "'true'"},
        {"string that looks like an int", Node::string("7890"), ScalarType::String, "'7890'"},
        {"string that YAML 1.1 reads as a bool", Node::string("yes"), ScalarType::String, "'yes'"},
        {"string that looks like null", Node::string("null"), ScalarType::String, "'null'"},
        {"empty string", Node::string(""), ScalarType::String, "''"},
        {"plain string", Node::string("fake-ip"), ScalarType::String, "fake-ip"},
        {"string with a colon", Node::string("127.0.0.1:9090"), ScalarType::String, "127.0.0.1:9090"},
        {"integer", Node::integer(-42), ScalarType::Int, "-42"},
        {"boolean", Node::boolean(false), ScalarType::Bool, "false"},
        {"null", Node::null(), ScalarType::Null, "null"},
        {"float", Node::floating(0.5), ScalarType::Float, "0.5"},
        {"whole float", Node::floating(1.0), ScalarType::Float, "1.0"},
        {"float needing all digits", Node::floating(0.1 + 0.2), ScalarType::Float, "0.30000000000000004"},
        {"untagged scalar resolves from its text", Node::scalar("80"), ScalarType::Int, "80"},
        {"int tag on non-int text keeps the tag",
         [] {
             // Built in a lambda called on the spot, since setTag changes a named node. The type
             // then comes from the tag, so it has to be written out: plain "abc" would read back
             // as a string.
             Node n = Node::scalar("abc", ScalarStyle::Plain);
             n.setTag(std::string(kIntTag));
             return n;
         }(),
         ScalarType::Int, "!!int abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node root = Node::mapping();
        root.set("k", c.node);
        std::string text = emit(root);
        // Pins the exact quoting, so a needless quote fails as surely as a missing one.
        EXPECT_EQ(text, std::string("k: ") + c.written + "\n");
        EXPECT_EQ(load(text).at("k").scalarType(), c.type);
        EXPECT_EQ(load(text).at("k").text(), c.node.text());
    }
}

TEST(YamlRoundTrip, EmptyNullInFlowOrAsKeyStaysNull) {
    // libyaml would otherwise write an empty plain scalar there as '' (a string).
    Node root = load("a: {k: }\nb: [x, ~]\n");
    // Replaces "~" by a scalar with no text at all, which still resolves to null because it is
    // plain and untagged.
    root.at("b").items()[1] = Node::scalar("");
    Node back = load(emit(root));
    // Only the meaning is checked; how the emitter spells these nulls is left open.
    EXPECT_TRUE(back.at("a").at("k").isNull());
    EXPECT_TRUE(back.at("b").items()[1].isNull());
}

TEST(YamlRoundTrip, NewNodesAreBlockAndOldNodesKeepTheirStyle) {
    Node root = load("rules: [A, B]\nmode: rule\n");
    Node tun = Node::mapping();
    tun.set("enable", Node::boolean(true));
    Node hijack = Node::sequence();
    hijack.append(Node::string("any:53"));
    tun.set("dns-hijack", hijack);
    // An empty sequence has no block form, since there is no item to put a dash before; it comes
    // out as "[]" even in a block mapping.
    tun.set("empty", Node::sequence());
    root.set("tun", tun);
    // The inserted string is quoted on its own account, and its neighbours A and B stay plain.
    root.at("rules").insert(0, Node::string("MATCH,DIRECT"));
    root.set("mode", Node::string("global"));
    // A comma cannot stand plain inside a flow sequence.
    EXPECT_EQ(emit(root), "rules: ['MATCH,DIRECT', A, B]\n"
                          "mode: global\n"
                          "tun:\n"
                          "  enable: true\n"
                          "  dns-hijack:\n"
                          "  - any:53\n"
                          "  empty: []\n");
}

TEST(YamlRoundTrip, EmitterSettings) {
    Node root = Node::mapping();
    Node inner = Node::mapping();
    inner.set("name", Node::string("中文 ✓"));
    root.set("outer", inner);
    // Twelve words make 59 characters, 65 columns with "long: ". The default settings leave that
    // on one line.
    root.set("long", Node::string("word word word word word word word word word word word word"));

    struct Case {
        const char* name;
        EmitOptions options;
        const char* expected;
    };
    EmitOptions fourIndent;
    fourIndent.indent = 4;
    EmitOptions ascii;
    // Escapes exist only in double quotes, so without Unicode the style of the name has to change
    // along with its characters.
    ascii.unicode = false;
    EmitOptions narrow;
    // The width is a mark to break after, not a hard limit. The fifth word ends at column 30,
    // which is not yet past it, so a sixth follows and the line breaks at 35 columns.
    narrow.width = 30;
    EmitOptions markers;
    markers.documentStartMarker = true;
    markers.documentEndMarker = true;
    EmitOptions crlf;
    crlf.lineBreak = LineBreak::CrLf;
    const Case cases[] = {
        {"defaults",
         {},
         "outer:\n  name: 中文 ✓\nlong: word word word word word word word word word word word word\n"},
        {"indent 4", fourIndent,
         "outer:\n    name: 中文 ✓\nlong: word word word word word word word word word word word word\n"},
        {"ASCII only escapes", ascii,
         "outer:\n  name: \"\\u4E2D\\u6587 \\u2713\"\nlong: word word word word word word word word word "
         "word "
         "word word\n"},
        {"narrow width folds", narrow,
         "outer:\n  name: 中文 ✓\nlong: word word word word word word\n  word word word word word word\n"},
        {"document markers", markers,
         "---\nouter:\n  name: 中文 ✓\nlong: word word word word word word word word word word word "
         "word\n...\n"},
        {"CRLF", crlf,
         "outer:\r\n  name: 中文 ✓\r\nlong: word word word word word word word word word word word word\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = emit(root, c.options);
        EXPECT_EQ(text, c.expected);
        // What was written reads back as the same tree.
        EXPECT_EQ(emit(load(text), c.options), text);
        // Folding must not change the value: the line break and indentation inside the folded text
        // read back as a single space.
        EXPECT_EQ(load(text).at("long").text(), root.at("long").text());
    }
}

TEST(YamlRoundTrip, TagsReadBackAsTheyWere) {
    // Loading decodes percent escapes, so the "%" in "!a%2Fb" has to be escaped when written, or
    // the tag would come back as "!a/b". The last tag shows that a comma is no obstacle in a full
    // tag outside the core's namespace.
    for (const char* tag : {"!proxy", "!a%2Fb", "tag:yaml.org,2002:binary", "tag:example.com,2000:app/x,y"}) {
        SCOPED_TRACE(tag);
        Node root = Node::mapping();
        Node value = Node::string("v");
        value.setTag(tag);
        root.set("k", value);
        EXPECT_EQ(load(emit(root)).at("k").tag(), tag);
    }
}

TEST(YamlRoundTrip, EmitErrors) {
    struct Case {
        const char* name;
        Node root;
        EmitOptions options;
    };
    EmitOptions badIndent;
    // The mapping used with this option is valid, so the error can only come from the setting.
    badIndent.indent = 12;
    Node badUtf8 = Node::mapping();
    // The bytes 0xFF and 0xFE do not occur in UTF-8. The length is passed explicitly because the
    // bytes are data, not a C string.
    badUtf8.set("k", Node::string(std::string("\xff\xfe", 2)));
    Node badAnchor = Node::sequence();
    badAnchor.setAnchor("no spaces allowed");
    // Read from "!a%2Cb": the tag holds a comma that a shorthand tag cannot carry back.
    Node commaTag = Node::mapping();
    commaTag.setTag("!a,b");
    Node bracketTag = Node::string("x");
    // Tags with the core prefix are shortened when written, so a bracket is refused here just as
    // the comma is in a local tag.
    bracketTag.setTag("tag:yaml.org,2002:s[1]");
    const Case cases[] = {
        {"indent out of range", Node::mapping(), badIndent},
        {"text not UTF-8", badUtf8, {}},
        {"anchor with spaces", badAnchor, {}},
        {"comma in a local tag", commaTag, {}},
        {"bracket in a core tag", bracketTag, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            emit(c.root, c.options);
            ADD_FAILURE() << "emitted";
        } catch (const YamlError& error) {
            // Whether the option, a text, an anchor or a tag is at fault, callers see one kind and
            // one category; only the problem text tells the cases apart.
            EXPECT_EQ(error.kind(), YamlErrorKind::Emit);
            EXPECT_EQ(error.category(), ErrorCategory::BadInput);
            EXPECT_FALSE(error.problem().empty());
        }
        // The writer form must refuse the same input. Its callback drops whatever arrives before
        // the error is found.
        EXPECT_THROW(emitTo(c.root, c.options, [](const char*, std::size_t) {}), YamlError);
    }
}

// Written in pieces, the text is the same as in one string, and the writer's own failure is the
// error the caller sees.
TEST(YamlRoundTrip, EmitToWriterGetsTheSameTextAndItsErrorsPassThrough) {
    Node root = load(kProfile);
    // More than libyaml's output buffer, so that it arrives in several pieces.
    Node& rules = root.at("rules");
    // Each rule takes at least 41 bytes as a line, so the list alone comes to more than 80,000
    // bytes.
    for (int i = 0; i < 2000; ++i) {
        rules.append(Node::string("DOMAIN-SUFFIX,site" + std::to_string(i) + ".example.com,DIRECT"));
    }
    std::string pieces;
    int calls = 0;
    emitTo(root, {}, [&](const char* data, std::size_t size) {
        // A piece is a pointer and a length and may end anywhere in a line, so the text is only
        // right if all of them are joined in order.
        pieces.append(data, size);
        ++calls;
    });
    EXPECT_EQ(pieces, emit(root));
    EXPECT_GT(calls, 1);

    // A type the emitter cannot know. If it arrives unchanged, the writer's exception was neither
    // swallowed nor replaced by a YamlError.
    struct DiskFull : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(emitTo(root, {}, [](const char*, std::size_t) { throw DiskFull("no space"); }), DiskFull);
}

} // namespace
} // namespace tarnwick::yaml
