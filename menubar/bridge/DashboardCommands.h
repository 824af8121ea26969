#pragma once
// The dashboard's commands as typed values: reading a received notification (a missing or
// mistyped required key drops it, and says why) and the safety checks that follow (names,
// addresses, intervals and levels from another process; a refusal is logged).

#include "common/i18n/Localization.h"
#include "menubar/foundation/AppSettings.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace tarnwick::bridge {

struct SwitchConfig {
    QString config;
};
struct ImportConfig {
    QString path;
};
struct DeleteConfig {
    QString name;
};
struct RequestConfigs {};
struct OpenConfigFile {
    QString fileName;
};
struct RenameLocalConfig {
    QString oldName;
    QString newName;
};
struct AddSubscription {
    QString url;
    QString name;
    // Seconds; one day when the command had none.
    double updateInterval = 86400;
};
struct EditSubscription {
    QUuid id;
    std::optional<QString> name;
    std::optional<QString> url;
    std::optional<double> updateInterval;
};
struct DeleteSubscription {
    QUuid id;
};
struct UpdateSubscription {
    QUuid id;
    // The "id" text as received, for the reply.
    QString idText;
};
struct UpdateAllSubs {};
struct ToggleSystemProxy {
    bool enabled = false;
};
struct ToggleEnhancedMode {
    bool enabled = false;
};
struct SetLaunchAtLogin {
    bool enabled = false;
};
struct SetCoreLogLevel {
    QString level;
};
struct RefreshStatusBar {};
struct CheckUpdate {};
struct HotReloadConfig {};
struct RestartCore {};
struct OpenSettings {};
struct SyncProxyMode {
    // The mode the dashboard gave the core; without one it is read from the core.
    std::optional<ProxyMode> mode;
};

using DashboardCommand =
    std::variant<SwitchConfig, ImportConfig, DeleteConfig, RequestConfigs, OpenConfigFile, RenameLocalConfig,
                 AddSubscription, EditSubscription, DeleteSubscription, UpdateSubscription, UpdateAllSubs,
                 ToggleSystemProxy, ToggleEnhancedMode, SetLaunchAtLogin, SetCoreLogLevel, RefreshStatusBar,
                 CheckUpdate, HotReloadConfig, RestartCore, OpenSettings, SyncProxyMode>;

// The command a notification carries, or nothing when the name is not a command, a required key
// is missing or of another type, or an "id" is not UUID text. Optional keys of another type count
// as absent. Numbers may come as any D-Bus integer or floating-point type.
std::optional<DashboardCommand> readDashboardCommand(const QString& name,
                                                     const std::optional<QVariantMap>& userInfo);
// The same; when a command is dropped, `unreadable` says why (`"config" is a number, not text`).
std::optional<DashboardCommand>
readDashboardCommand(const QString& name, const std::optional<QVariantMap>& userInfo, QString* unreadable);

// Why the tray app will not carry the command out, or nothing when it may: profile names must be
// bare ".yaml"/".yml" names inside "profiles", an import a regular file given by its full path,
// a subscription address http(s), a name not blank, an interval a finite number of seconds of 0
// or more, a log level one of the core's. The reason in the user's language and in English.
std::optional<i18n::Phrase> refusalOf(const DashboardCommand& command);

// The command's short name ("switchConfig"), for log lines.
QString commandName(const DashboardCommand& command);

} // namespace tarnwick::bridge
