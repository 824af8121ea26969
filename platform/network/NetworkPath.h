#pragma once
// A snapshot of the machine's network path: its status and the interfaces it can use.

#include <QList>
#include <QString>

namespace tarnwick::platform {

enum class PathStatus { satisfied, unsatisfied, requiresConnection };

enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other };

struct NetworkInterfaceInfo {
    QString name;
    InterfaceType type = InterfaceType::other;

    friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

struct NetworkPath {
    PathStatus status = PathStatus::unsatisfied;
    QList<NetworkInterfaceInfo> availableInterfaces;

    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// "satisfied", "unsatisfied", "requiresConnection".
QString pathStatusWord(PathStatus status);
// "wifi", "cellular", "wiredEthernet", "loopback", "other".
QString interfaceTypeName(InterfaceType type);

} // namespace tarnwick::platform
