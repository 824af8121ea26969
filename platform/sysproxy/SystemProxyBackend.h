#pragma once
// Turns the desktop's web, secure-web and SOCKS proxies on or off and reads them back; every
// outcome is a result with a message for the user, never an exception.

#include "common/i18n/Localization.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform {

struct SystemProxyResult {
    bool success = false;
    QString message;
};

struct ProxyExceptionsResult {
    std::optional<QStringList> exceptions; // none when the settings could not be read
    QString message;                       // empty on success
};

struct ProxyEnabledResult {
    std::optional<bool> enabled;
    QString message;
};

// The desktop's proxy as it is now: its mode and, for a manual one, the web proxy's address.
struct CurrentSystemProxy {
    enum class Mode { off, manual, automatic };
    Mode mode = Mode::off;
    QString host;
    int port = 0;
};

struct CurrentProxyResult {
    std::optional<CurrentSystemProxy> proxy; // none when it could not be read
    QString message;
};

// The proxy this app sets: manual, a loopback host and the core's mixed port. Anything else is
// the user's own (a company's proxy, an automatic configuration) and is never switched off.
bool isProxyOnLoopbackPort(const CurrentSystemProxy& proxy, int mixedPort);
// "manual 10.0.0.1:3128", "automatic", "off", for log lines.
QString describeProxy(const CurrentSystemProxy& proxy);

// The messages the user sees, in the current language.
namespace proxytext {
inline QString enabled() {
    return i18n::localized(QStringLiteral("sysproxy.enabled"));
}
inline QString disabled() {
    return i18n::localized(QStringLiteral("sysproxy.disabled"));
}
inline QString noBackend() {
    return i18n::localized(QStringLiteral("sysproxy.no_backend"));
}
// What to do where the system proxy cannot be set: the address and `port` to set by hand.
inline QString manualSetting(int port) {
    return i18n::localized(QStringLiteral("system_proxy.unavailable.manual")).arg(port);
}
inline QString writeFailed() {
    return i18n::localized(QStringLiteral("sysproxy.write_failed"));
}
inline QString unknownError() {
    return i18n::localized(QStringLiteral("common.unknown_error"));
}
inline QString noReadBackend() {
    return i18n::localized(QStringLiteral("sysproxy.no_read_backend"));
}
inline QString readFailed() {
    return i18n::localized(QStringLiteral("sysproxy.read_failed"));
}
inline QString stateOn() {
    return i18n::localized(QStringLiteral("sysproxy.state_on"));
}
inline QString stateOff() {
    return i18n::localized(QStringLiteral("sysproxy.state_off"));
}
// "Applying the change failed: " + the tool's reason.
inline QString applyFailed(const QString& reason) {
    return i18n::withArguments(i18n::localized(QStringLiteral("sysproxy.apply_failed")), {reason});
}
} // namespace proxytext

class SystemProxyBackend {
public:
    virtual ~SystemProxyBackend() = default;

    // Blocks while the desktop's tools run. On: host and port for all three proxies and the
    // cleaned exceptions (cleanProxyExceptions); off: the proxies off and the exceptions cleared,
    // host and port left as they were.
    virtual SystemProxyResult applySystemProxySettings(bool enabled, const QString& host, int port,
                                                       const QStringList& exceptions) = 0;
    virtual ProxyExceptionsResult readSystemProxyExceptions() = 0;
    virtual ProxyEnabledResult readSystemProxyEnabled() = 0;
    virtual CurrentProxyResult readCurrentSystemProxy() = 0;
    // Why this desktop's proxy can never be set (the user's text); none when it can.
    virtual std::optional<QString> unavailableReason() const { return std::nullopt; }
};

// "System proxy = on" / "System proxy = off" in the current language.
QString proxyStateMessage(bool enabled);

// Changes nothing and reports success; for tests and for a desktop whose proxy is managed elsewhere.
class NoSystemProxyBackend final : public SystemProxyBackend {
public:
    SystemProxyResult applySystemProxySettings(bool enabled, const QString& host, int port,
                                               const QStringList& exceptions) override;
    ProxyExceptionsResult readSystemProxyExceptions() override;
    ProxyEnabledResult readSystemProxyEnabled() override;
    // Cannot tell (none).
    CurrentProxyResult readCurrentSystemProxy() override;
};

// A desktop without a supported settings tool: every call fails with its message; applying gives
// the reason when one was given.
class UnavailableProxyBackend final : public SystemProxyBackend {
public:
    UnavailableProxyBackend() = default;
    explicit UnavailableProxyBackend(QString reason)
        : reason_(std::move(reason)) {}

    SystemProxyResult applySystemProxySettings(bool enabled, const QString& host, int port,
                                               const QStringList& exceptions) override;
    ProxyExceptionsResult readSystemProxyExceptions() override;
    ProxyEnabledResult readSystemProxyEnabled() override;
    CurrentProxyResult readCurrentSystemProxy() override;
    std::optional<QString> unavailableReason() const override {
        return reason_.isEmpty() ? proxytext::noBackend() : reason_;
    }

private:
    QString reason_;
};

} // namespace tarnwick::platform
