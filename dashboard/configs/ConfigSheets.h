#pragma once
// The configurations page's three sheets: add a subscription, edit one, rename a local file. Each
// checks its input as the tray app would and sends one command through the configuration manager;
// the add sheet closes when the tray app has added the subscription and otherwise stays with the
// reason, the others close at once. Cancel (Escape) sends nothing.

#include "common/subscriptions/UpdateInterval.h"
#include "dashboard/configs/AppPresence.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::dashboard {
class DashboardConfigManager;
}

namespace tarnwick::dashboard::configs {

struct AddSubscriptionRequest {
    QString url;
    QString name;
    double updateInterval = 0;
};

// The command the add sheet sends for these fields; none unless the trimmed address is http(s)
// with a host. A name left blank (spaces only included) becomes the address's host.
std::optional<AddSubscriptionRequest> addSubscriptionRequest(const QString& url, const QString& name,
                                                             UpdateInterval interval);

// A name the edit sheet may save: something besides spaces.
bool isUsableSubscriptionName(const QString& name);

// The rename sheet: the new file name for `typed` (trimmed, the old extension kept).
QString renamedFileName(const QString& fileName, const QString& typed);
// Save is offered when the trimmed text is not empty and differs from the display name.
bool canRename(const ConfigItem& config, const QString& typed);

// The shared frame: title, description, form rows, Cancel and the confirm button.
class ConfigSheet : public QDialog {
    Q_OBJECT
public:
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    ConfigSheet(const QString& titleKey, const QString& descriptionKey, const QString& confirmKey,
                QWidget* parent);
    // A label in its 100-point column and the control in a 280-point one.
    void addRow(const QString& labelKey, QWidget* control, Qt::Alignment alignment = Qt::AlignVCenter);
    QComboBox* makeIntervalPicker(UpdateInterval selected);
    virtual void refreshConfirm() = 0;

    // The red line under the fields, hidden until `showError`.
    void addErrorRow();
    void showError(const QString& message);
    void hideError();

    static constexpr int kLabelWidth = 100;
    static constexpr int kFieldWidth = 280;

    QVBoxLayout* form_ = nullptr;

public:
    // Empty while no error row is shown.
    QString errorMessage() const;

private:
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

class AddSubscriptionSheet final : public ConfigSheet {
    Q_OBJECT
public:
    // Without `isMainAppRunning` the tray app counts as running.
    AddSubscriptionSheet(DashboardConfigManager& configManager, MainAppCheck isMainAppRunning = {},
                         QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* urlField() const { return url_; }
    QComboBox* intervalPicker() const { return interval_; }
    bool isAdding() const { return isAdding_; }

private:
    void refreshConfirm() override;
    void addSubscription();
    void finishAdding(const QString& url, bool success, const QString& message);

    DashboardConfigManager& configManager_;
    MainAppCheck isMainAppRunning_;
    QLineEdit* name_ = nullptr;
    QLineEdit* url_ = nullptr;
    QComboBox* interval_ = nullptr;
    bool isAdding_ = false;
    // The address sent, to know the tray app's answer for it.
    QString sentUrl_;
};

class EditSubscriptionSheet final : public ConfigSheet {
    Q_OBJECT
public:
    EditSubscriptionSheet(DashboardConfigManager& configManager, ConfigItem config,
                          QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLabel* urlLabel() const { return url_; }
    QComboBox* intervalPicker() const { return interval_; }

private:
    void refreshConfirm() override;
    void saveChanges();

    DashboardConfigManager& configManager_;
    ConfigItem config_;
    QLineEdit* name_ = nullptr;
    QLabel* url_ = nullptr;
    QComboBox* interval_ = nullptr;
    bool isSaving_ = false;
};

class EditLocalConfigSheet final : public ConfigSheet {
    Q_OBJECT
public:
    EditLocalConfigSheet(DashboardConfigManager& configManager, ConfigItem config, QWidget* parent = nullptr);

    QLineEdit* newNameField() const { return newName_; }

private:
    void refreshConfirm() override;
    void saveChanges();

    DashboardConfigManager& configManager_;
    ConfigItem config_;
    QLineEdit* newName_ = nullptr;
    bool isSaving_ = false;
};

} // namespace tarnwick::dashboard::configs
