/*
 * Puts the minimal configuration together as plain text and leaves only the quoting of single
 * values to the YAML emitter. The socket path and a non-empty secret pass through
 * yamlInlineString, which tries the emitter's own choice of style first and double quotes second.
 * Extra configuration is appended as it stands, so it must already be valid YAML at the top level.
 */
#include "menubar/core/MinimalConfig.h"

#include "common/i18n/Localization.h"
#include "common/yaml/Emitter.h"
#include "common/yaml/Node.h"

namespace tarnwick::core {

namespace {

// The value part of "k: <value>" as the emitter writes it, or none when it spans lines.
std::optional<std::string> emittedValue(const std::string& value, yaml::ScalarStyle style) {
    // The value is emitted under a throwaway key, so that the emitter quotes it as it would a
    // mapping value; the key is cut off again below.
    yaml::Node root = yaml::Node::mapping(yaml::CollectionStyle::Block);
    root.set("k", yaml::Node::string(value, style));
    yaml::EmitOptions options;
    options.width = -1;
    std::string text = yaml::emit(root, options);
    const std::string prefix = "k: ";
    if (text.rfind(prefix, 0) != 0)
        return std::nullopt;
    text.erase(0, prefix.size());
    // Line feeds at the end only close the document. One left after this lies inside the value, as
    // with a block scalar, and such text cannot follow a key on one line.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.find('\n') != std::string::npos)
        return std::nullopt;
    return text;
}

} // namespace

QString yamlInlineString(const QString& value) {
    const std::string utf8 = value.toStdString();
    auto text = emittedValue(utf8, yaml::ScalarStyle::Any);
    if (!text) // line breaks inside: escaped in double quotes
        text = emittedValue(utf8, yaml::ScalarStyle::DoubleQuoted);
    return QString::fromStdString(text.value_or(std::string("\"\"")));
}

QByteArray minimalConfigContent(const QString& socketPath, const std::optional<QString>& secret,
                                const std::optional<QString>& extraConfig) {
    // A missing secret and an empty one give the same line, with nothing after the blank.
    const QString secretText = secret && !secret->isEmpty() ? yamlInlineString(*secret) : QString();
    QString content = QStringLiteral("# ") +
                      i18n::localizedIn(QStringLiteral("zh-Hans"), QStringLiteral("minimal_config.notice")) +
                      QLatin1Char('\n') + QStringLiteral("external-controller-unix: ") +
                      yamlInlineString(socketPath) + QLatin1Char('\n') +
                      QStringLiteral("external-controller: 127.0.0.1:9090\n") + QStringLiteral("secret: ") +
                      secretText + QLatin1Char('\n') + QStringLiteral("mixed-port: ") +
                      QString::number(kMinimalMixedPort);
    // The first line feed ends the "mixed-port" line, the second leaves an empty line before the
    // extra text.
    if (extraConfig)
        content += QStringLiteral("\n\n") + *extraConfig + QLatin1Char('\n');
    return content.toUtf8();
}

} // namespace tarnwick::core
