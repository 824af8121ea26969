#pragma once
// The advanced core settings record kept in "advance-settings.json", shared by both apps.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarnwick {

struct AdvanceSettings {
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    bool ipv6 = false;
    QString quicBlockMode = QStringLiteral("overseas");
    bool allowLan = false;
    QString authentication;
    QStringList skipAuthPrefixes;
    QString findProcessMode = QStringLiteral("always");
    bool storeSelected = true;
    bool storeFakeIP = true;
    QString kernelLogLevel = QStringLiteral("warning");
    bool closeConnectionsOnSwitch = false;

    bool operator==(const AdvanceSettings&) const = default;
};

// All twelve keys, always.
QJsonObject encodeAdvanceSettings(const AdvanceSettings& settings);

// All twelve keys are required with their JSON types; further keys are ignored.
// Throws json::JsonDecodeError.
AdvanceSettings decodeAdvanceSettings(const QJsonObject& object);

} // namespace tarnwick
