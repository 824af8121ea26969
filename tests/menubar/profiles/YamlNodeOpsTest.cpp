/*
 * Checks the helpers that look up, replace, add and remove keys of a parsed YAML mapping, and the
 * one that turns a QVariant into a node. The mapping tests change a loaded tree in place and emit
 * it again, so the expected text shows the style that survived as well as the values.
 */
#include "menubar/profiles/YamlNodeOps.h"
#include "common/yaml/Parser.h"
#include "common/yaml/ScalarResolver.h"
#include "menubar/profiles/YamlText.h"

#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;

namespace {

std::string emitted(const yaml::Node& node) {
    return yamlText(node);
}

} // namespace

TEST(YamlMappingOps, FindsTheFirstScalarKeyOnly) {
    // The sequence key [mode] is passed over and the first of the two scalar keys wins. Case
    // counts, and a node that is no mapping gives a null pointer.
    yaml::Node root = yaml::load("? [mode]\n: seq\nmode: first\nmode: second\n");
    ASSERT_NE(yamlMappingValue(root, "mode"), nullptr);
    EXPECT_EQ(yamlMappingValue(root, "mode")->text(), "first");
    EXPECT_EQ(yamlMappingValue(root, "Mode"), nullptr);
    EXPECT_EQ(yamlMappingValue(yaml::load("- a\n"), "a"), nullptr);
}

TEST(YamlMappingOps, ReplacingKeepsPositionAndStyleWhileAddingAndRemovingRebuild) {
    yaml::Node root = yaml::load("{mode: rule, port: 1, mode: global}\n");
    // Replacing touches the first "mode" alone and keeps the braces; removing below drops both and
    // comes out in block style.
    setYamlMappingValue(root, "mode", yaml::Node::scalar("direct"));
    EXPECT_EQ(emitted(root), "{mode: direct, port: 1, mode: global}\n");

    setYamlMappingValue(root, "mode", std::nullopt);
    EXPECT_EQ(emitted(root), "port: 1\n");

    yaml::Node flow = yaml::load("!!map {a: 1}\n");
    setYamlMappingValue(flow, "b", yaml::Node::integer(2));
    EXPECT_EQ(emitted(flow), "a: 1\nb: 2\n");

    // Removing an absent key must not rebuild the node, or the braces would be lost.
    yaml::Node unchanged = yaml::load("{a: 1}\n");
    setYamlMappingValue(unchanged, "missing", std::nullopt);
    EXPECT_EQ(emitted(unchanged), "{a: 1}\n");
}

TEST(YamlMappingOps, NodesFromPlainValues) {
    struct Case {
        const char* name;
        QVariant value;
        std::string yaml;
        std::string tag;
    };
    // Text and lists carry no tag. The double 1.0 has to keep its ".0", since a bare "1" would be
    // read back as an integer.
    const Case cases[] = {
        {"none", QVariant(), "null\n", std::string(yaml::kNullTag)},
        {"text", QVariant(QString("rule")), "rule\n", ""},
        {"integer", QVariant(qint64(17890)), "17890\n", std::string(yaml::kIntTag)},
        {"Boolean", QVariant(true), "true\n", std::string(yaml::kBoolTag)},
        {"half", QVariant(0.5), "0.5\n", std::string(yaml::kFloatTag)},
        {"one", QVariant(1.0), "1.0\n", std::string(yaml::kFloatTag)},
        {"text list", QVariant(QStringList{"a", "b"}), "- a\n- b\n", ""},
        {"mixed list", QVariant(QVariantList{80, QString("8080-8880")}), "- 80\n- 8080-8880\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const yaml::Node node = yamlNodeFromValue(c.value);
        EXPECT_EQ(node.tag(), c.tag);
        EXPECT_EQ(emitted(node), c.yaml);
    }
    // QVariantMap sorts its keys, so the values are looked up by key and not by position.
    const yaml::Node map = yamlNodeFromValue(QVariantMap{{"b", 1}, {"a", true}});
    ASSERT_TRUE(map.isMapping());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.getInt("b"), 1);
    EXPECT_EQ(map.getBool("a"), true);
}
