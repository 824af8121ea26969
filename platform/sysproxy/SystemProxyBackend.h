#pragma once
// Turns the desktop's web, secure-web and SOCKS proxies on or off and reads them back; every
// outcome is a result with a message for the user, never an exception.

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

// The messages the user sees.
namespace proxytext {
inline const QString kEnabled = QStringLiteral("✓ 系统代理已启用");
inline const QString kDisabled = QStringLiteral("✓ 系统代理已禁用");
inline const QString kNoBackend = QStringLiteral("无法创建系统配置引用");
inline const QString kWriteFailed = QStringLiteral("设置配置失败");
inline const QString kApplyFailedPrefix = QStringLiteral("应用更改失败: ");
inline const QString kUnknownError = QStringLiteral("未知错误");
inline const QString kNoReadBackend = QStringLiteral("无法创建配置引用");
inline const QString kReadFailed = QStringLiteral("无法读取网络配置");
inline const QString kStatePrefix = QStringLiteral("系统代理 = ");
inline const QString kStateOn = QStringLiteral("已启用");
inline const QString kStateOff = QStringLiteral("已禁用");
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

// "系统代理 = 已启用" / "系统代理 = 已禁用".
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
        return reason_.isEmpty() ? proxytext::kNoBackend : reason_;
    }

private:
    QString reason_;
};

} // namespace tarnwick::platform
