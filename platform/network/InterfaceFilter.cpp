/*
 * Judges network interfaces from the facts gathered about them. readSysfsFacts adds the virtual,
 * wireless and device type facts to a record that already holds the name, so it has to run before
 * countsAsAvailable and interfaceTypeOf, which only read the record.
 */
#include "platform/network/InterfaceFilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::platform {

namespace {

// Kernel names of tunnel devices, for systems where sysfs cannot be read.
bool hasTunnelName(const QString& name) {
    static const char* const prefixes[] = {"tun", "tap", "utun", "wg", "ppp", "ipsec", "tailscale", "zt"};
    for (const char* prefix : prefixes) {
        // Only the start is compared, so "wg0" and "wg-home" both count as tunnels.
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

bool countsAsAvailable(const InterfaceFacts& facts) {
    if (!facts.up || !facts.running || facts.loopback)
        return false;
    if (facts.qtVirtual || facts.virtualDevice)
        return false;
    return !hasTunnelName(facts.name);
}

InterfaceType interfaceTypeOf(const InterfaceFacts& facts) {
    // Loopback is tested first, since such a device would otherwise end up as other or even wired.
    if (facts.loopback)
        return InterfaceType::loopback;
    if (facts.wireless || facts.devType == QLatin1String("wlan"))
        return InterfaceType::wifi;
    if (facts.devType == QLatin1String("wwan"))
        return InterfaceType::cellular;
    // Wired is what remains when no device type is given; a virtual device without one falls
    // through to other.
    if (facts.devType.isEmpty() && !facts.virtualDevice && !facts.qtVirtual)
        return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

void readSysfsFacts(InterfaceFacts& facts, const QString& sysfsNetRoot) {
    // Interface names never hold a slash; refuse anything that would leave the folder.
    if (facts.name.isEmpty() || facts.name.contains('/') || facts.name.startsWith('.'))
        return;
    const QString entry = sysfsNetRoot + '/' + facts.name;
    // The entry is a link into the device tree, so only the resolved path shows
    // "/devices/virtual/". A missing entry resolves to an empty string and counts as not virtual.
    const QString target = QFileInfo(entry).canonicalFilePath();
    facts.virtualDevice = target.contains(QLatin1String("/devices/virtual/"));
    facts.wireless = QFileInfo::exists(entry + "/wireless") || QFileInfo::exists(entry + "/phy80211");
    QFile uevent(entry + "/uevent");
    if (uevent.open(QIODevice::ReadOnly)) {
        const QByteArray text = uevent.read(4096);
        for (const QByteArray& line : text.split('\n')) {
            // "DEVTYPE=" is 8 characters long, so "DEVTYPE=wlan" gives "wlan"; without such a line
            // devType keeps its earlier value.
            if (line.startsWith("DEVTYPE="))
                facts.devType = QString::fromLatin1(line.mid(8)).trimmed();
        }
    }
}

} // namespace tarnwick::platform
