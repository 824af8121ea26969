#pragma once
// How the dashboard tells the user that an action started on a page failed (a node selection, a
// delay test, a provider update, closing connections, a profile's import, delete or rename): one notice,
// "<action> failed: <reason>" in the interface language, which the window shows for a few seconds, and one
// log line in English. Pages report through their `actionFailed` signal; the page factory passes it here.
// Main thread only.

#include "common/error/Error.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <exception>
#include <string>

namespace tarnwick::dashboard {

// The actions' names: localisation keys.
inline const QString kSelectNodeAction = QStringLiteral("dashboard.action.selectNode");
inline const QString kTestDelayAction = QStringLiteral("dashboard.action.testDelay");
inline const QString kUpdateProviderAction = QStringLiteral("dashboard.action.updateProvider");
inline const QString kCloseConnectionsAction = QStringLiteral("dashboard.action.closeConnections");
inline const QString kResetRuleUsageAction = QStringLiteral("dashboard.rules.resetUsage");
inline const QString kChangeModeAction = QStringLiteral("dashboard.action.changeMode");
inline const QString kApplySettingsAction = QStringLiteral("dashboard.action.applySettings");
inline const QString kImportConfigAction = QStringLiteral("dashboard.action.importConfig");
inline const QString kDeleteConfigAction = QStringLiteral("dashboard.action.deleteConfig");
inline const QString kRenameConfigAction = QStringLiteral("dashboard.action.renameConfig");
inline const QString kOpenConfigAction = QStringLiteral("dashboard.action.openConfig");

struct ActionFailure {
    // The localisation key of the action's name ("dashboard.action.selectNode").
    QString actionKey;
    // What the action was on (a group and node, a provider), named in the notice and the log line;
    // may be empty.
    QString subject;
    // Why, in the interface language, and in English for the log.
    QString reason;
    std::string logReason;
    ErrorCategory category = ErrorCategory::Other;

    // From a caught failure: its own text (the dashboard's "too large" text for an oversized reply).
    static ActionFailure of(QString actionKey, QString subject, const std::exception& error);
    // From a reason key of the interface texts.
    static ActionFailure because(QString actionKey, QString subject, const QString& reasonKey);
    // From the reason another program gave in its own words (the tray app's), and in English for
    // the log when it gave that too; none reads as unknown.
    static ActionFailure told(QString actionKey, const QString& reason, const QString& englishReason = {});
};

// "<action> failed: <reason>", or "<action> failed for <subject>: <reason>", in the interface language.
QString noticeText(const ActionFailure& failure);

class ActionNotices final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Logs the failure and posts its notice. A cancelled action is no failure: nothing.
    void report(const ActionFailure& failure);
    // Logs and posts news of an action that is not a failure, from a key of the interface texts.
    void tell(const QString& textKey);

Q_SIGNALS:
    void posted(const QString& text);
};

} // namespace tarnwick::dashboard

Q_DECLARE_METATYPE(tarnwick::dashboard::ActionFailure)
