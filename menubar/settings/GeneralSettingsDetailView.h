#pragma once
// The general page: launch at login, language (with a restart that shows it), status-bar display, the app's
// log level, its newest log, beta releases, stopping the core when the network goes away, and which sections
// the status-item menu shows. Every change is stored at once; a change that could not be
// stored puts its control back and says so.

#include "menubar/foundation/AppSettings.h"
#include "menubar/settings/SettingsServices.h"
#include "menubar/settings/SettingsWidgets.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>

namespace tarnwick::settings {

struct MenuVisibilityToggle {
    QString icon;
    QColor iconColor;
    QString title; // localisation key
    bool MenuItemVisibility::*keyPath;
};
// The ten rows in display order.
QList<MenuVisibilityToggle> menuVisibilityToggles();

class GeneralSettingsDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit GeneralSettingsDetailView(SettingsServices services, QWidget* parent = nullptr);

    // Reads the login item and the stored record into the controls (run when the page is made).
    QCoro::Task<void> load();

    SettingsSwitch* launchAtLoginSwitch() const { return launchAtLogin_; }
    QComboBox* languagePicker() const { return language_; }
    // Under the language row while the chosen language is not the one shown: a note and
    // "Restart Now".
    QWidget* restartNotice() const { return restartNotice_; }
    QPushButton* restartButton() const { return restartButton_; }
    QComboBox* displayModePicker() const { return displayMode_; }
    QComboBox* logLevelPicker() const { return logLevel_; }
    SettingsSwitch* includeBetaSwitch() const { return includeBeta_; }
    SettingsSwitch* autoStopSwitch() const { return autoStop_; }
    ClickableRow* viewLogsRow() const { return viewLogs_; }
    SettingsSwitch* visibilitySwitch(bool MenuItemVisibility::*keyPath) const;
    // The last failure shown on the page; empty when none.
    QString failureText() const;

Q_SIGNALS:
    void loaded();

private:
    void showEvent(QShowEvent* event) override;
    // Load, change one field, save the whole record; false when the save failed.
    bool storeField(const std::function<void(AppSettings&)>& change);
    void showFailure(const QString& key);
    void onLaunchAtLoginChanged(bool on);
    void onDisplayModeChanged();
    void onLogLevelChanged();
    void onAutoStopChanged(bool on);
    void onIncludeBetaChanged(bool on);
    void showRestartNotice();
    void onVisibilityChanged(bool MenuItemVisibility::*keyPath, SettingsSwitch* toggle, bool on);
    void openLatestLog();

    SettingsServices services_;
    SettingsSwitch* launchAtLogin_ = nullptr;
    QComboBox* language_ = nullptr;
    QWidget* restartNotice_ = nullptr;
    QPushButton* restartButton_ = nullptr;
    QComboBox* displayMode_ = nullptr;
    QComboBox* logLevel_ = nullptr;
    SettingsSwitch* includeBeta_ = nullptr;
    SettingsSwitch* autoStop_ = nullptr;
    ClickableRow* viewLogs_ = nullptr;
    QList<std::pair<bool MenuItemVisibility::*, SettingsSwitch*>> visibility_;
    QLabel* failure_ = nullptr;
    bool loadStarted_ = false;
};

} // namespace tarnwick::settings
