#pragma once
// Which interfaces count towards the network path, and what kind each one is.

#include "platform/network/NetworkPath.h"

#include <QString>

namespace tarnwick::platform {

// What the path monitor knows of one interface (from QNetworkInterface and /sys/class/net).
struct InterfaceFacts {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool qtVirtual = false;     // QNetworkInterface reports the type Virtual
    bool virtualDevice = false; // the device lives under /sys/devices/virtual (bridges, veth, tun, wg…)
    QString devType;       // DEVTYPE of the device's uevent ("wlan", "wwan", "bridge", …), may be empty
    bool wireless = false; // /sys/class/net/<name>/wireless exists
};

// Up and running physical interfaces only: loopback, tunnels and other virtual devices are left
// out, so that the core's own TUN device coming and going is not a network change.
bool countsAsAvailable(const InterfaceFacts& facts);

InterfaceType interfaceTypeOf(const InterfaceFacts& facts);

// Reads the sysfs part of the facts for `name` under `sysfsNetRoot` (normally /sys/class/net).
void readSysfsFacts(InterfaceFacts& facts, const QString& sysfsNetRoot = QStringLiteral("/sys/class/net"));

} // namespace tarnwick::platform
