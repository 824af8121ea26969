#pragma once
// The advanced settings page's state and what its controls do: the shared advanced settings as
// the page edits them, the one-time move of the dashboard's old preference keys into the shared
// file, the proxy credentials split into two fields, and the commands to the tray app (hot
// reload, core log level, restart). No widgets; main thread.

#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/configs/AppPresence.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tarnwick::dashboard {
class DashboardBridge;
}

namespace tarnwick::dashboard::configs {

struct AdvancedSettingsServices {
    AdvanceSettingsStore& store;
    // The dashboard's own preferences, where the old "advance.*" keys may still be.
    QSettings& legacy;
    DashboardBridge& bridge;
    MainAppCheck isMainAppRunning;
    // The desktop's opener; answers whether the file was opened.
    std::function<QCoro::Task<bool>(QUrl)> openUrl;
    // <data>/logs/mihomo.log
    QString coreLogPath;
};

// The old preference keys, in the order they are moved, and the flag that says it was done.
QStringList legacyAdvanceKeys();
inline const QString kLegacyMigratedFlag = QStringLiteral("didMigrateAdvanceSettingsToJSON");

// The levels the log-level picker offers and the tray app accepts, in menu order.
QStringList kernelLogLevels();

// "user:pass" from the two fields; empty when both are ("a" gives "a:", "" and "b" give ":b").
QString composeAuthentication(const QString& username, const QString& password);
// Split at the first colon; no colon gives two empty fields.
std::pair<QString, QString> splitAuthentication(const QString& authentication);

class AdvancedSettingsModel : public QObject {
    Q_OBJECT
public:
    // Reads the shared file afresh: what the tray app stored since the dashboard last read it is
    // shown, not the process's older copy.
    AdvancedSettingsModel(AdvancedSettingsServices services, QObject* parent = nullptr);

    const AdvanceSettings& settings() const { return settings_; }
    const QString& kernelLogLevel() const { return kernelLogLevel_; }
    const QString& username() const { return username_; }
    const QString& password() const { return password_; }
    QString newIPPrefix;

    // When the page comes on screen: the old keys' move, then the credentials' split.
    void appear();
    // Moves the old keys once; they and the flag stay until a save has succeeded.
    void migrateLegacySettings();
    void loadCredentials();

    // Each edit saves (only the edited fields change in the file) and asks the tray app to
    // reload, or says why it could not.
    void setUnifiedDelay(bool on);
    void setTcpConcurrent(bool on);
    void setIpv6(bool on);
    void setQuicBlockMode(const QString& mode);
    void setAllowLan(bool on);
    void setFindProcessMode(const QString& mode);
    void setStoreSelected(bool on);
    void setStoreFakeIP(bool on);
    void setUsername(const QString& username);
    void setPassword(const QString& password);
    void removeSkipAuthPrefix(int position);
    // Trims spaces and tabs off `newIPPrefix`, appends it and clears the field; blank does nothing.
    void addIPPrefix();

    // One of kernelLogLevels() other than the current one: sent to the tray app, which stores
    // it. The same level again, or any other text, sends nothing.
    void sendKernelLogLevel(const QString& level);
    // Asks the tray app to restart the core; false, with nothing sent, while it is not running.
    bool requestKernelRestart();
    // As `isMainAppRunning` says, asked afresh; true without that check.
    bool isTrayAppRunning() const;
    // Opens <data>/logs/mihomo.log when it is a regular file; otherwise nothing happens. When
    // nothing opened it, an alert names the file.
    void openCoreLog();

Q_SIGNALS:
    void settingsChanged();
    void credentialsChanged();
    // An alert (a failed apply, a log nothing opened): its title and the message to show, in the
    // user's language.
    void alertRaised(const QString& title, const QString& message);

private:
    static QCoro::Task<void> openThenSay(std::function<QCoro::Task<bool>(QUrl)> open,
                                         QPointer<AdvancedSettingsModel> model, QString path);
    void edit(const std::function<void(AdvanceSettings&)>& change);
    void applySettings();

    AdvancedSettingsServices services_;
    AdvanceSettings settings_;
    QString kernelLogLevel_;
    QString username_;
    QString password_;
    // The not-running alert is raised once per visit, so credentials can still be typed.
    bool notRunningAlertShown_ = false;
};

} // namespace tarnwick::dashboard::configs
