#pragma once
// The system proxy of GNOME-family desktops: the gsettings schema org.gnome.system.proxy.

#include "platform/sysproxy/SystemProxyBackend.h"

namespace tarnwick::platform {

class GnomeProxyBackend final : public SystemProxyBackend {
public:
    explicit GnomeProxyBackend(QString gsettingsPath);

    // On: host and port of http, https and socks, "ignore-hosts", then "mode" 'manual' last so
    // that programs switch over once everything is in place. Off: "mode" 'none' and an empty
    // "ignore-hosts".
    SystemProxyResult applySystemProxySettings(bool enabled, const QString& host, int port,
                                               const QStringList& exceptions) override;
    // "ignore-hosts"; a value that is not a string array reads as no exceptions.
    ProxyExceptionsResult readSystemProxyExceptions() override;
    // On when "mode" is 'manual'.
    ProxyEnabledResult readSystemProxyEnabled() override;
    // "mode" ('manual', 'auto', else off) and the http host and port.
    CurrentProxyResult readCurrentSystemProxy() override;

private:
    bool set(const QString& schema, const QString& key, const QString& value);
    std::optional<QString> get(const QString& schema, const QString& key);

    QString gsettings_;
};

// An integer as gsettings prints it; 0 when it is none.
int gsettingsInteger(const QString& printed);

} // namespace tarnwick::platform
