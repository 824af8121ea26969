#pragma once
// The settings window ("control center"): a sidebar of four categories and the selected
// category's page, 1100 × 700 at least. Ctrl+W closes it; closing posts
// "controlCenterWindowDidClose" once. Main thread only.

#include "menubar/settings/SettingsServices.h"

#include <QListWidget>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tarnwick::settings {

enum class SettingsCategory { settings, permissions, shortcuts, about };

// In sidebar order.
QList<SettingsCategory> allSettingsCategories();
QString rawValue(SettingsCategory category);
// The exact raw value, else none.
std::optional<SettingsCategory> settingsCategoryFromRawValue(const QString& raw);
QString titleKey(SettingsCategory category);
QString symbolName(SettingsCategory category);

// The root view: sidebar and page router.
class AppSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AppSettingsView(SettingsServices services, QWidget* parent = nullptr);

    std::optional<SettingsCategory> selectedCategory() const { return selected_; }
    // None shows the placeholder.
    void selectCategory(std::optional<SettingsCategory> category);
    QWidget* page() const { return page_; }
    QListWidget* sidebar() const { return sidebar_; }

private:
    void showPage();

    SettingsServices services_;
    QListWidget* sidebar_;
    QVBoxLayout* detail_;
    QWidget* page_ = nullptr;
    std::optional<SettingsCategory> selected_ = SettingsCategory::settings;
};

class SettingsWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{1100, 700};
    static inline const QString kDidCloseNotification = QStringLiteral("controlCenterWindowDidClose");

    // A new window, built and centred, not shown.
    static SettingsWindowController* create(SettingsServices services);
    // Moves the window to the middle of its screen's available area (the primary screen when it
    // has none); the size is kept and the position not clamped.
    static void centerOnVisibleFrame(QWidget* window);

    AppSettingsView* rootView() const { return root_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit SettingsWindowController(SettingsServices services);

    SettingsServices services_;
    AppSettingsView* root_;
    bool closed_ = false;
};

} // namespace tarnwick::settings
