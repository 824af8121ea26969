#pragma once
// The minimal configuration ".minimal-config.yaml": just the control API and one mixed port, so
// the core can run when the user's configuration cannot.

#include <QString>

#include <optional>

namespace tarnwick::core {

inline constexpr const char* kMinimalConfigFileName = ".minimal-config.yaml";
inline constexpr int kMinimalMixedPort = 17890;

// Five lines without a final line feed: the comment, "external-controller-unix: <socket>",
// "external-controller: 127.0.0.1:9090", "secret: <secret>" (nothing after the blank when there
// is none) and "mixed-port: 17890"; then, with `extraConfig`, two line feeds, the text and a line
// feed. The socket path and the secret are written plain when YAML reads them back unchanged,
// quoted otherwise, so no value can add or change a key.
QByteArray minimalConfigContent(const QString& socketPath, const std::optional<QString>& secret,
                                const std::optional<QString>& extraConfig);

// `value` as a YAML scalar on one line that reads back as exactly this string.
QString yamlInlineString(const QString& value);

} // namespace tarnwick::core
