#pragma once
// The system proxy of KDE Plasma: "Proxy Settings" in kioslaverc, written with kwriteconfig,
// read with kreadconfig, then KIO's reload signal on the session bus.

#include "platform/sysproxy/SystemProxyBackend.h"

namespace tarnwick::platform {

class KdeProxyBackend final : public SystemProxyBackend {
public:
    KdeProxyBackend(QString kwriteconfigPath, QString kreadconfigPath);

    // On: httpProxy, httpsProxy ("http://host port"), socksProxy ("socks://host port"),
    // NoProxyFor (comma-separated, deleted when empty), then ProxyType 1. Off: ProxyType 0 and
    // NoProxyFor deleted. Either way KIO is told to reload.
    SystemProxyResult applySystemProxySettings(bool enabled, const QString& host, int port,
                                               const QStringList& exceptions) override;
    ProxyExceptionsResult readSystemProxyExceptions() override;
    // On when ProxyType is 1 (manual).
    ProxyEnabledResult readSystemProxyEnabled() override;
    // ProxyType 1 manual (httpProxy "http://host port" or "http://host:port"), 2 and 3
    // automatic, else off.
    CurrentProxyResult readCurrentSystemProxy() override;

private:
    bool write(const QString& key, const std::optional<QString>& value);
    std::optional<QString> read(const QString& key);

    QString kwriteconfig_;
    QString kreadconfig_;
};

// The manual proxy of kioslaverc's "httpProxy" value as kreadconfig prints it.
CurrentSystemProxy kdeManualProxy(const QString& httpProxy);

} // namespace tarnwick::platform
