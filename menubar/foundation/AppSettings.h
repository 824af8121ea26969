#pragma once
// The tray app's own settings record ("app-settings.json") and the enumerations it defines.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

enum class ProxyMode { rule, direct, global };

QString proxyModeRawValue(ProxyMode mode);
std::optional<ProxyMode> proxyModeFromRawValue(const QString& raw); // exact, with case
QString proxyModeDisplayNameKey(ProxyMode mode);                    // "proxy_mode.rule", …

enum class StatusBarDisplayMode { iconAndSpeed, iconOnly, speedOnly };

QString statusBarDisplayModeRawValue(StatusBarDisplayMode mode);
std::optional<StatusBarDisplayMode> statusBarDisplayModeFromRawValue(const QString& raw);

struct EnhancedModeSettings {
    bool managed = false;
    bool enabled = false;
    QString stack = "gvisor";
    QStringList dnsHijack{"any:53"};
    bool autoRoute = true;
    bool autoRedirect = true;
    bool autoDetectInterface = true;

    bool operator==(const EnhancedModeSettings&) const = default;
};

struct MenuItemVisibility {
    bool showStatistics = true;
    bool showSubscriptionTraffic = true;
    bool showKernelManagement = true;
    bool showProxyGroups = true;
    bool showDashboard = true;
    bool showConfigSwitch = true;
    bool showDirectoryLocations = true;
    bool showCheckUpdate = true;
    bool showCopyProxyCommand = true;
    bool showAddRuleForWebsite = true;

    bool operator==(const MenuItemVisibility&) const = default;
};

// The system proxy's exceptions until the user writes their own.
inline const QString kDefaultProxyExceptionsText = QStringLiteral("localhost, 127.0.0.1, *.local");

struct AppSettings {
    bool systemProxyEnabled = false;
    QString proxyExceptionsText = kDefaultProxyExceptionsText;
    EnhancedModeSettings enhancedMode;
    ProxyMode proxyMode = ProxyMode::rule;
    QString logLevel = "info";
    // A copy of the advanced settings' core log level, kept in step for the file's readers; the
    // core runs the advanced settings' one.
    QString kernelLogLevel = "warning";
    StatusBarDisplayMode statusBarDisplayMode = StatusBarDisplayMode::iconOnly;
    MenuItemVisibility menuItemVisibility;
    bool autoStopKernelOnDisconnect = false;

    bool operator==(const AppSettings&) const = default;
};

// The file's JSON form. Decoding follows the file's rules: absent or null top-level keys take
// their defaults, the nested objects need all their keys, a wrong type or an unknown enumeration
// word fails the whole record with a JsonDecodeError.
QJsonObject encodeAppSettings(const AppSettings& settings);
AppSettings decodeAppSettings(const QJsonObject& object);

} // namespace tarnwick
