#pragma once
// Four small cards of what the desktop controls and the app depends on: desktop notifications
// (present or not; Linux has no permission step), controlling other apps (no meaning here, the
// card says so), start at login, and the system proxy.

#include "menubar/settings/SettingsServices.h"
#include "menubar/settings/SettingsWidgets.h"

#include <QPushButton>

namespace tarnwick::settings {

// The common layout: header row (tile, title, flexible space, status, optional refresh), the
// description, and a bottom row aligned to the trailing edge.
class PermissionCard : public QWidget {
    Q_OBJECT
public:
    QString statusText() const { return status_->text(); }
    QColor statusColor() const { return tile_->color(); }
    SettingsIconContainer* tile() const { return tile_; }
    QPushButton* refreshButton() const { return refresh_; }

protected:
    PermissionCard(const QString& symbol, const QString& titleKey, const QString& descriptionKey,
                   bool refreshable, bool bottomRow, QWidget* parent);
    void setStatus(const QString& text, const QColor& tileColor, const QColor& textColor);
    QHBoxLayout* bottom() const { return bottom_; }

private:
    SettingsIconContainer* tile_;
    QLabel* status_;
    QPushButton* refresh_ = nullptr;
    QHBoxLayout* bottom_ = nullptr;
};

class NotificationPermissionCard : public PermissionCard {
    Q_OBJECT
public:
    enum class Status { notDetermined, denied, authorized };

    // `followPosts`: where the card learns of each post, to look again (none: when shown only).
    explicit NotificationPermissionCard(
        std::function<QCoro::Task<bool>()> servicePresent,
        const std::function<void(QObject*, std::function<void()>)>& followPosts = {},
        QWidget* parent = nullptr);
    Status notificationStatus() const { return status_; }
    QPushButton* requestButton() const { return request_; }
    QCoro::Task<void> checkStatus();

Q_SIGNALS:
    void statusChecked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();
    void requestPermission();

    std::function<QCoro::Task<bool>()> servicePresent_;
    Status status_ = Status::notDetermined;
    bool isRequesting_ = false;
    QPushButton* request_;
};

class AutomationPermissionCard : public PermissionCard {
    Q_OBJECT
public:
    explicit AutomationPermissionCard(QWidget* parent = nullptr);
};

class LaunchAtLoginPermissionCard : public PermissionCard {
    Q_OBJECT
public:
    explicit LaunchAtLoginPermissionCard(LaunchAtLoginManager* manager, QWidget* parent = nullptr);
    bool launchAtLoginEnabled() const { return enabled_; }
    QCoro::Task<void> checkStatus();

Q_SIGNALS:
    void statusChecked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();

    LaunchAtLoginManager* manager_;
    bool enabled_ = false;
};

class SystemProxyPermissionCard : public PermissionCard {
    Q_OBJECT
public:
    // With a reason, the desktop's proxy settings cannot be changed here: the card says so, and why.
    explicit SystemProxyPermissionCard(std::optional<QString> unavailableReason = std::nullopt,
                                       QWidget* parent = nullptr);
};

} // namespace tarnwick::settings
