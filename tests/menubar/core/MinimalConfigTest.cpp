/*
 * Pins down the configuration text that minimalConfigContent builds from a socket path, an
 * optional secret and an optional block of further text. The first test compares exact bytes, and
 * the second loads the text with the YAML parser and reads the values back.
 */
#include "menubar/core/MinimalConfig.h"

#include "common/yaml/Parser.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;

TEST(MinimalConfig, TheFileByteForByte) {
    const QByteArray base = "# Tarnwick 内核启动最小配置\n"
                            "external-controller-unix: /tmp/tarnwick.sock\n"
                            "external-controller: 127.0.0.1:9090\n";
    EXPECT_EQ(minimalConfigContent("/tmp/tarnwick.sock", std::nullopt, std::nullopt),
              base + "secret: \nmixed-port: 17890");
    EXPECT_EQ(minimalConfigContent("/tmp/tarnwick.sock", QString("s3cret"), std::nullopt),
              base + "secret: s3cret\nmixed-port: 17890");
    // The further text follows after a blank line and is closed with a line feed. Without it, the
    // file ends directly after 17890.
    EXPECT_EQ(minimalConfigContent("/tmp/tarnwick.sock", std::nullopt, QString("X")),
              base + "secret: \nmixed-port: 17890\n\nX\n");
}

TEST(MinimalConfig, NoSecretOrPathCanAddOrChangeAKey) {
    // Left unquoted, each would risk being read differently: "true", "123" and "~" as other types,
    // "a # comment" cut short, " padded " without its blanks.
    const QString hostile[] = {
        "line\nmixed-port: 1",
        "a # comment",
        "key: value",
        "'single'",
        "\"double\"",
        "true",
        "123",
        "- item",
        "{a: b}",
        "*alias",
        "&anchor",
        "中文 密钥",
        " padded ",
        "tab\tin",
        "ends:",
        "%directive",
        "@at",
        "null",
        "~",
    };
    for (const QString& secret : hostile) {
        SCOPED_TRACE(secret.toStdString());
        const QString socket = "/run/user/1000/tarnwick/" + secret;
        const QByteArray content = minimalConfigContent(socket, secret, std::nullopt);
        EXPECT_TRUE(content.startsWith("# Tarnwick 内核启动最小配置\n"));
        const yaml::Node root = yaml::load(content.toStdString());
        ASSERT_TRUE(root.isMapping());
        // A secret that broke out of its line would add a key or repeat mixed-port.
        ASSERT_EQ(root.size(), 4u);
        EXPECT_EQ(root.getString("secret"), secret.toStdString());
        EXPECT_EQ(root.getString("external-controller-unix"), socket.toStdString());
        EXPECT_EQ(root.getString("external-controller"), "127.0.0.1:9090");
        EXPECT_EQ(root.getInt("mixed-port"), 17890);
        // One after the comment and one after each of the first three keys, so a line feed in a
        // value must be escaped.
        EXPECT_EQ(content.count('\n'), 4);
    }
}
