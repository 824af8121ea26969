/*
 * Reads one integer from a YAML file and returns the default port when opening, parsing, finding
 * the key or checking its type and size does not succeed.
 */
#include "menubar/appservices/RuntimeMixedPort.h"

#include "common/paths/AppPaths.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"

#include <QFile>

#include <limits>
#include <string_view>

namespace tarnwick {

int runtimeMixedPort() {
    return runtimeMixedPortOf(paths::appSupportDirectory() + "/work/config.yaml");
}

int runtimeMixedPortOf(const QString& configPath) {
    const yaml::LoadLimits limits;
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return kDefaultMixedPort;
    // One byte over the limit is enough for the loader to refuse the file.
    const QByteArray bytes = file.read(static_cast<qint64>(limits.maxInputBytes) + 1);
    try {
        const yaml::Node root =
            yaml::load(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits);
        if (!root.isMapping())
            return kDefaultMixedPort;
        const yaml::Node* port = root.find("mixed-port");
        // Only an integer scalar counts: a quoted "7890" is a string in YAML and gives the
        // default.
        if (!port || !port->isScalar() || port->scalarType() != yaml::ScalarType::Int)
            return kDefaultMixedPort;
        const std::int64_t value = port->asInt();
        // Checked before narrowing from 64 bits: with a 32-bit int, 2147483648 is one too large
        // and gives 17890 instead of a changed number.
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return kDefaultMixedPort;
        return static_cast<int>(value);
    } catch (const Error&) {
        return kDefaultMixedPort;
    }
}

} // namespace tarnwick
