#pragma once
// The advanced settings page: the shared advanced core settings in eight sections, each change
// saved at once and handed to the tray app; the core's log level, its log file and a restart.

#include "dashboard/configs/AddIPPrefixDialog.h"
#include "dashboard/configs/AdvancedSettingsModel.h"
#include "dashboard/shell/window/ModalQuestion.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnwick::dashboard::configs {

// A symbol in white on a rounded coloured square (28 points, radius 6 on this page).
class SettingsIconView : public QWidget {
    Q_OBJECT
public:
    SettingsIconView(QString icon, QColor color, qreal containerSize = 28, qreal cornerRadius = 6,
                     QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    QColor color_;
    qreal size_;
    qreal radius_;
};

struct AdvancedSettingsPageServices {
    AdvancedSettingsServices model;
    QuestionAsker ask;
    // The apply-failure alert.
    AlertShower alert;
    // Says over the window that an action needs the tray app (false: it said nothing, and the
    // page says it in an alert).
    std::function<bool(const QString& action)> explainNeedsTrayApp = {};
};

class AdvancedSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSettingsPage(AdvancedSettingsPageServices services, QWidget* parent = nullptr);

    AdvancedSettingsModel& model() { return *model_; }

    // The controls, for tests: by field name ("ipv6", "quicBlockMode", "kernelLogLevel", …).
    QCheckBox* toggle(const QString& field) const;
    QComboBox* picker(const QString& field) const;
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QToolButton* passwordVisibilityButton() const { return eye_; }
    QToolButton* restartButton() const { return restart_; }
    QPushButton* viewLogsButton() const { return viewLogs_; }
    QPushButton* addPrefixButton() const { return addPrefix_; }
    // The remove buttons of the stored prefixes, in order.
    QList<QToolButton*> removePrefixButtons() const;
    AddIPPrefixDialog* prefixDialog() const { return dialog_; }

    void togglePasswordVisibility();
    // Asks first; without the tray app it says that one is needed instead, and sends nothing.
    void requestRestart();
    void showAddIPPrefixDialog();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* section(const QString& headerKey, QVBoxLayout* into);
    QWidget* row(const QString& icon, const QColor& color, const QString& labelKey, QWidget* trailing,
                 bool localiseLabel = true);
    QCheckBox* addToggle(QVBoxLayout* rows, const QString& field, const QString& icon, const QColor& color,
                         const QString& labelKey, void (AdvancedSettingsModel::*set)(bool));
    QComboBox* makePicker(const QString& field, const QList<std::pair<QString, QString>>& options, int width);
    void refreshFromModel();
    void rebuildPrefixRows();
    void refreshCredentials();
    void explainRestartNeedsTrayApp();

    AdvancedSettingsPageServices services_;
    AdvancedSettingsModel* model_ = nullptr;
    QHash<QString, QCheckBox*> toggles_;
    QHash<QString, QComboBox*> pickers_;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QToolButton* eye_ = nullptr;
    QToolButton* restart_ = nullptr;
    QPushButton* viewLogs_ = nullptr;
    QPushButton* addPrefix_ = nullptr;
    QVBoxLayout* prefixRows_ = nullptr;
    QList<QToolButton*> removeButtons_;
    QPointer<AddIPPrefixDialog> dialog_;
    bool appeared_ = false;
    bool showPassword_ = false;
};

} // namespace tarnwick::dashboard::configs
