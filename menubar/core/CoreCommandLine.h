#pragma once
// The core's command line, the same in every start mode.

#include <QString>
#include <QStringList>

namespace tarnwick::core {

// "-d <work folder> -ext-ctl-unix <socket> -f <configuration>".
inline QStringList coreCommandLine(const QString& workDirectory, const QString& socketPath,
                                   const QString& configPath) {
    return {QStringLiteral("-d"), workDirectory,        QStringLiteral("-ext-ctl-unix"),
            socketPath,           QStringLiteral("-f"), configPath};
}

} // namespace tarnwick::core
