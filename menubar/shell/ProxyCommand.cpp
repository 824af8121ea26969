/*
 * Builds a one-line shell export command from a host and port, and separately walks the network
 * interfaces for an IPv4 address; neither function keeps state.
 */
#include "menubar/shell/ProxyCommand.h"

#include "platform/network/InterfaceFilter.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace tarnwick::shell {

QString proxyExportCommand(const QString& host, int port) {
    const QString address = host + QLatin1Char(':') + QString::number(port);
    return QStringLiteral("export https_proxy=http://") + address +
           QStringLiteral(";export http_proxy=http://") + address +
           QStringLiteral(";export all_proxy=socks5://") + address;
}

std::optional<QString> primaryIPv4Address() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (interface.name().isEmpty())
            continue;
        platform::InterfaceFacts facts;
        facts.name = interface.name();
        facts.up = interface.flags().testFlag(QNetworkInterface::IsUp);
        facts.running = interface.flags().testFlag(QNetworkInterface::IsRunning);
        facts.loopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        facts.qtVirtual = interface.type() == QNetworkInterface::Virtual;
        // The interface's name and Qt's flags go in first, since the facts are this call's only
        // argument; the check below then judges them together.
        platform::readSysfsFacts(facts);
        if (!platform::countsAsAvailable(facts))
            continue;
        // An interface that passes but carries only IPv6 addresses does not end the search: the
        // outer loop moves on to the next one.
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isNull())
                return ip.toString();
        }
    }
    return std::nullopt;
}

} // namespace tarnwick::shell
