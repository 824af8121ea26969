/*
 * Runs the settings window, from choosing a category to showing its page and announcing the close.
 * The window hands a copy of its services to AppSettingsView, which passes them on to the pages it
 * creates. A choice arrives either from the sidebar's selection signal or through selectCategory;
 * both compare it with selected_, store it and call showPage only on a change. The raw value ties
 * the parts together: it is stored in each sidebar entry, turned back into a category on
 * selection, and used to form the title key.
 */
#include "menubar/settings/SettingsWindowController.h"

#include "common/bus/NotificationBus.h"
#include "common/i18n/Localization.h"
#include "menubar/settings/AboutDetailView.h"
#include "menubar/settings/GeneralSettingsDetailView.h"
#include "menubar/settings/GlobalShortcutsDetailView.h"
#include "menubar/settings/PermissionsDetailView.h"
#include "menubar/settings/SettingsWidgets.h"
#include "menubar/shell/SymbolIcons.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShortcut>

namespace tarnwick::settings {

// The position in this list is also the sidebar row, which selectCategory relies on. A new
// category must be added here as well as to the switches below.
QList<SettingsCategory> allSettingsCategories() {
    return {SettingsCategory::settings, SettingsCategory::permissions, SettingsCategory::shortcuts,
            SettingsCategory::about};
}

QString rawValue(SettingsCategory category) {
    switch (category) {
    case SettingsCategory::settings:
        return QStringLiteral("settings");
    case SettingsCategory::permissions:
        return QStringLiteral("permissions");
    case SettingsCategory::shortcuts:
        return QStringLiteral("shortcuts");
    case SettingsCategory::about:
        return QStringLiteral("about");
    }
    // Not reached for the four enumerators; it gives a value cast from some other number an empty
    // result.
    return {};
}

// Searches by rawValue itself, so the two directions cannot drift apart. The comparison is
// case-sensitive: "about" is found, "About" gives none.
std::optional<SettingsCategory> settingsCategoryFromRawValue(const QString& raw) {
    for (SettingsCategory category : allSettingsCategories()) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

// The about category gives "settings.category.about", so changing a raw value also changes which
// translation is looked up.
QString titleKey(SettingsCategory category) {
    return QStringLiteral("settings.category.") + rawValue(category);
}

QString symbolName(SettingsCategory category) {
    switch (category) {
    case SettingsCategory::settings:
        return QStringLiteral("gearshape");
    case SettingsCategory::permissions:
        return QStringLiteral("lock.shield");
    case SettingsCategory::shortcuts:
        return QStringLiteral("keyboard");
    case SettingsCategory::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

AppSettingsView::AppSettingsView(SettingsServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebarColumn = new QWidget;
    sidebarColumn->setObjectName(QStringLiteral("sidebar"));
    sidebarColumn->setMinimumWidth(170);
    sidebarColumn->setMaximumWidth(220);
    sidebarColumn->setStyleSheet(QStringLiteral("#sidebar { background: palette(window); }"));
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(10, 40, 10, 10);
    QLabel* title = textLabel(i18n::localized(QStringLiteral("settings.window.title")), 11, true);
    setTextColor(title, colors::secondary());
    sidebarLayout->addWidget(title);
    sidebar_ = new QListWidget;
    sidebar_->setObjectName(QStringLiteral("categories"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(16, 16));
    // The selection stays readable when the window is not active; no focus frame is drawn inside
    // the selected entry (it looked like a text field).
    sidebar_->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: 0; } QListWidget::item { padding: 5px 4px; "
        "border-radius: 6px; "
        "color: palette(window-text); } QListWidget::item:selected { background: rgba(0, 122, 255, 46); "
        "color: palette(window-text); }"));
    // Read once while the sidebar is built; the icons keep this colour if the palette changes
    // later.
    const QColor iconColor = palette().color(QPalette::WindowText);
    for (SettingsCategory category : allSettingsCategories()) {
        auto* item = new QListWidgetItem(i18n::localized(titleKey(category)), sidebar_);
        // The selection handler reads this value back, so the category does not depend on the
        // visible, translated title.
        item->setData(Qt::UserRole, rawValue(category));
        const QImage icon = shell::symbolImage(symbolName(category), iconColor, QSizeF(16, 16), 14, 0);
        // An entry without artwork keeps an empty icon's room, so every title starts in one column.
        QPixmap pixmap(16, 16);
        // A new pixmap's content is undefined until it is filled.
        pixmap.fill(Qt::transparent);
        item->setIcon(QIcon(icon.isNull() ? pixmap : QPixmap::fromImage(icon)));
    }
    sidebarLayout->addWidget(sidebar_, 1);
    layout->addWidget(sidebarColumn);
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    layout->addWidget(separator);

    auto* detail = new QWidget;
    detail_ = new QVBoxLayout(detail);
    detail_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detail, 1);

    // Row 0 is the settings category, the same as the initial selected_, so sidebar and page agree
    // from the start. The signal is not connected yet; the first page comes from the showPage call
    // at the end.
    sidebar_->setCurrentRow(0);
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> items = sidebar_->selectedItems();
        std::optional<SettingsCategory> category;
        // With nothing selected the category stays empty, which leads to the placeholder.
        if (!items.isEmpty())
            category = settingsCategoryFromRawValue(items.first()->data(Qt::UserRole).toString());
        // Skips a selection that is already shown, so the current page and whatever the user has
        // entered in it are not thrown away.
        if (category != selected_) {
            selected_ = category;
            showPage();
        }
    });
    showPage();
}

// Changing the sidebar emits its selection signal at once, so the connected handler has normally
// stored the category and shown the page before the last check here. That check then finds nothing
// to do, and the page is not built twice.
void AppSettingsView::selectCategory(std::optional<SettingsCategory> category) {
    if (!category) {
        sidebar_->clearSelection();
    } else {
        // Rows follow the order of allSettingsCategories, so about is row 3. A category absent
        // from that list would give -1, for which there is no item to select.
        sidebar_->setCurrentRow(int(allSettingsCategories().indexOf(*category)));
        // Clearing the selection leaves the current row as it was; this makes sure the entry is
        // selected even when its row was already the current one.
        sidebar_->item(sidebar_->currentRow())->setSelected(true);
    }
    if (category != selected_) {
        selected_ = category;
        showPage();
    }
}

void AppSettingsView::showPage() {
    // A page starts afresh every time its category is shown.
    if (page_) {
        detail_->removeWidget(page_);
        // Deletion waits for the event loop, so a page whose own signal led here can finish its
        // handler. Any pointer obtained from page() before the switch must not be kept.
        page_->deleteLater();
        page_ = nullptr;
    }
    // The placeholder is held in page_ like a real page, so the next call removes it in the same
    // way.
    if (!selected_) {
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("placeholder"));
        auto* column = new QVBoxLayout(placeholder);
        column->setSpacing(16);
        column->addStretch(1);
        QLabel* symbol = textLabel(QStringLiteral("◧"), 48);
        setTextColor(symbol, colors::secondary());
        symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol);
        QLabel* title = textLabel(i18n::localized(QStringLiteral("settings.select_category")), 15, true);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel* description = textLabel(i18n::localized(QStringLiteral("settings.select_category_desc")), 13);
        description->setAlignment(Qt::AlignCenter);
        setTextColor(description, colors::secondary());
        column->addWidget(description);
        column->addStretch(1);
        page_ = placeholder;
    } else {
        switch (*selected_) {
        case SettingsCategory::settings:
            page_ = new GeneralSettingsDetailView(services_);
            break;
        case SettingsCategory::permissions:
            page_ = new PermissionsDetailView(services_);
            break;
        case SettingsCategory::shortcuts:
            // This page gets only the shortcut registry, not the whole set of services.
            page_ = new GlobalShortcutsDetailView(services_.shortcuts);
            break;
        case SettingsCategory::about:
            page_ = new AboutDetailView(services_);
            break;
        }
    }
    // Adding the page to the layout makes it a child of the detail area, which then owns it.
    detail_->addWidget(page_);
}

SettingsWindowController::SettingsWindowController(SettingsServices services)
    : QWidget(nullptr, Qt::Window)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("controlCenter"));
    setWindowTitle(i18n::localized(QStringLiteral("control_center.title")));
    setMinimumSize(kMinimumSize);
    resize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Uses the member, because the `services` parameter has already been moved from.
    root_ = new AppSettingsView(services_);
    layout->addWidget(root_);
    // Ctrl+W exactly (Shift+Ctrl+W passes on), only while this window is active.
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

// The window has no parent, so it is not deleted along with another widget; the caller receives
// the plain pointer.
SettingsWindowController* SettingsWindowController::create(SettingsServices services) {
    auto* window = new SettingsWindowController(std::move(services));
    centerOnVisibleFrame(window);
    return window;
}

// On an available area of 1920 × 1040 at (0, 0), a 1100 × 700 window goes to (410, 170). If the
// area is only 1000 wide, x becomes -50. With no screen at all the window stays where it is.
void SettingsWindowController::centerOnVisibleFrame(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect visible = screen->availableGeometry();
    const QSize frame = window->frameGeometry().size();
    // Not clamped: a window larger than the area starts left of or above it.
    window->move(visible.x() + (visible.width() - frame.width()) / 2,
                 visible.y() + (visible.height() - frame.height()) / 2);
}

void SettingsWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Once per window, however often close() is called.
    if (!event->isAccepted() || closed_)
        return;
    // Set before posting, so an observer that calls close() again from the notification does not
    // cause a second post.
    closed_ = true;
    if (services_.bus)
        services_.bus->post(kDidCloseNotification);
}

} // namespace tarnwick::settings

#include "moc_SettingsWindowController.cpp"
