#pragma once
// The window's sidebar: the page rows in their sections, and a footer with the identity badge's
// place and the row that asks the tray app to open its settings.

#include "dashboard/shell/ElidedLabel.h"
#include "dashboard/shell/state/SharedEnums.h"

#include <QHash>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tarnwick::dashboard {

class DashboardBridge;

// One row: icon, title (shown as given), an optional trailing icon, and the selected look.
class SidebarButton : public QPushButton {
    Q_OBJECT
public:
    SidebarButton(const QString& title, const QString& icon, const QString& trailingIcon = {},
                  QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString title() const;
    // The title as drawn: shortened with an ellipsis only when the row is too narrow for it.
    QString shownTitle() const;

private:
    void applyLook();

    QLabel* icon_;
    ElidedLabel* title_;
    QString iconName_;
    bool selected_ = false;
};

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 170;
    static constexpr int kMaximumWidth = 220;

    explicit SidebarView(DashboardBridge& bridge, QWidget* parent = nullptr);

    // Marks the row of `item`; none marks no row.
    void setSelection(std::optional<SidebarItem> item);
    SidebarButton* row(SidebarItem item) const { return rows_.value(item); }
    // Where the identity badge goes once it exists.
    QWidget* identityBadgeSlot() const { return badgeSlot_; }
    // Asked before "App Settings" asks the tray app to open them: true when it has answered the
    // click itself (the tray app is not there), and nothing is posted.
    void setAppSettingsGate(std::function<bool()> gate) { settingsGate_ = std::move(gate); }

Q_SIGNALS:
    // A page row was clicked, the selected one included.
    void itemClicked(SidebarItem item);

private:
    QWidget* section(const QString& titleKey, const QList<SidebarItem>& items);

    QHash<SidebarItem, SidebarButton*> rows_;
    QWidget* badgeSlot_ = nullptr;
    std::function<bool()> settingsGate_;
};

} // namespace tarnwick::dashboard
