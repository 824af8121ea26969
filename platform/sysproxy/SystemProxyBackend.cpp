/*
 * Holds what the desktop backends share, namely the check for a proxy on this machine and the
 * texts for logs and users, plus two backends that run no tool. One of those reports success and
 * an off state but cannot give the current proxy; the other fails both applying and reading, with
 * a message.
 */
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QHostAddress>

namespace tarnwick::platform {

bool isProxyOnLoopbackPort(const CurrentSystemProxy& proxy, int mixedPort) {
    if (proxy.mode != CurrentSystemProxy::Mode::manual || proxy.port != mixedPort)
        return false;
    QString host = proxy.host.trimmed();
    // QHostAddress parses an IPv6 address without brackets, so "[::1]" has to become "::1" first.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // QHostAddress does no name lookup, so this name needs its own comparison; other names give a
    // null address below and count as not loopback.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString describeProxy(const CurrentSystemProxy& proxy) {
    switch (proxy.mode) {
    case CurrentSystemProxy::Mode::off:
        return QStringLiteral("off");
    case CurrentSystemProxy::Mode::automatic:
        return QStringLiteral("automatic");
    case CurrentSystemProxy::Mode::manual:
        break;
    }
    return QStringLiteral("manual ") + proxy.host + QLatin1Char(':') + QString::number(proxy.port);
}

QString proxyStateMessage(bool enabled) {
    return i18n::withArguments(i18n::localized(QStringLiteral("sysproxy.state")),
                               {enabled ? proxytext::stateOn() : proxytext::stateOff()});
}

SystemProxyResult NoSystemProxyBackend::applySystemProxySettings(bool enabled, const QString&, int,
                                                                 const QStringList&) {
    return {true, enabled ? proxytext::enabled() : proxytext::disabled()};
}

ProxyExceptionsResult NoSystemProxyBackend::readSystemProxyExceptions() {
    // An empty list, not an empty optional: the read counts as successful with no exceptions.
    return {QStringList{}, QString()};
}

ProxyEnabledResult NoSystemProxyBackend::readSystemProxyEnabled() {
    return {false, proxyStateMessage(false)};
}

CurrentProxyResult NoSystemProxyBackend::readCurrentSystemProxy() {
    return {std::nullopt, proxytext::noReadBackend()};
}

SystemProxyResult UnavailableProxyBackend::applySystemProxySettings(bool, const QString&, int,
                                                                    const QStringList&) {
    return {false, reason_.isEmpty() ? proxytext::noBackend() : reason_};
}

ProxyExceptionsResult UnavailableProxyBackend::readSystemProxyExceptions() {
    return {std::nullopt, proxytext::noReadBackend()};
}

ProxyEnabledResult UnavailableProxyBackend::readSystemProxyEnabled() {
    return {std::nullopt, proxytext::noReadBackend()};
}

CurrentProxyResult UnavailableProxyBackend::readCurrentSystemProxy() {
    return {std::nullopt, proxytext::noReadBackend()};
}

} // namespace tarnwick::platform
