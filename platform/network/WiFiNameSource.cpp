/*
 * Finds the name of the joined Wi-Fi network by walking NetworkManager's objects over D-Bus, from
 * the manager to its devices, to a device's active access point and to that point's SSID bytes,
 * which ssidText() turns into text. The calls block the calling thread, and nothing is cached
 * between lookups. A failed step yields no name rather than an error.
 */
#include "platform/network/WiFiNameSource.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringDecoder>

namespace tarnwick::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
// NetworkManager's number for a Wi-Fi device in the DeviceType property.
constexpr uint kDeviceTypeWifi = 2;

} // namespace

// Valid UTF-8 wins: 4D C3 BC 6C 6C gives "Müll". The bytes 4D FC 6C 6C are not UTF-8, so they are
// read as Latin-1 and give "Müll" as well. Latin-1 maps every byte to a character, so the fallback
// cannot fail.
std::optional<QString> ssidText(const QByteArray& ssid) {
    if (ssid.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(ssid);
    if (decoder.hasError())
        text = QString::fromLatin1(ssid);
    // Non-empty bytes can still decode to nothing, as a lone byte order mark does.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> NetworkManagerWiFiNameSource::currentSsid() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    const int timeout = static_cast<int>(callTimeout_.count());
    QDBusInterface manager(kService, QStringLiteral("/org/freedesktop/NetworkManager"), kService, bus);
    if (!manager.isValid())
        return std::nullopt;
    manager.setTimeout(timeout);
    const QDBusReply<QList<QDBusObjectPath>> devices = manager.call(QStringLiteral("GetDevices"));
    if (!devices.isValid())
        return std::nullopt;
    // The first device that yields a name wins, in the order of NetworkManager's reply.
    for (const QDBusObjectPath& device : devices.value()) {
        QDBusInterface deviceObject(kService, device.path(), kDeviceInterface, bus);
        deviceObject.setTimeout(timeout);
        // A failed property read gives an invalid variant, which converts to 0, so such a device
        // is skipped like a wired one.
        if (deviceObject.property("DeviceType").toUInt() != kDeviceTypeWifi)
            continue;
        QDBusInterface wireless(kService, device.path(), kWirelessInterface, bus);
        wireless.setTimeout(timeout);
        const auto accessPoint = wireless.property("ActiveAccessPoint").value<QDBusObjectPath>();
        // NetworkManager gives the path "/" for "no access point"; an empty path means the
        // property could not be read.
        if (accessPoint.path().isEmpty() || accessPoint.path() == QLatin1String("/"))
            continue;
        QDBusInterface point(kService, accessPoint.path(), kAccessPointInterface, bus);
        point.setTimeout(timeout);
        // An access point without a readable name doesn't end the search; a second Wi-Fi device
        // may still have one.
        if (std::optional<QString> name = ssidText(point.property("Ssid").toByteArray()))
            return name;
    }
    return std::nullopt;
}

} // namespace tarnwick::platform
