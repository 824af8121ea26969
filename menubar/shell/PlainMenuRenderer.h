#pragma once
// Renders a menu model as plain actions for the tray's context menu, which desktop trays export
// over D-Bus (where widget rows would be dropped): same entries, same order, group submenus
// filled when they first open, kept current from the model's changes.

#include "menubar/shell/MenuModel.h"

#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tarnwick::shell {

class MenuBarContentBuilder;

class NameWidths;

class PlainMenuRenderer : public QObject {
    Q_OBJECT
public:
    // The returned menu owns everything it shows, the renderer included.
    static QMenu* render(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                         QWidget* parent = nullptr);
    static PlainMenuRenderer* of(const QMenu* menu);

    MenuModel& model() const { return *model_; }
    void fillGroupSubmenu(const QString& groupName);
    QMenu* groupSubmenu(const QString& groupName) const;

    // The texts of the rows that have no plain form of their own; names elided in the middle
    // when wider than the cap.
    static QString groupTitle(const QString& groupName, const QString& node);
    static QString nodeTitle(const QString& proxyName, std::optional<qint64> delay);
    // The whole name, for the tooltip of a row that shows it elided; empty when it fits.
    static QString fullNameTip(const QString& name);

private:
    PlainMenuRenderer(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target, QMenu* root);
    // The texts above from names measured through `widths`.
    static QString groupTitle(NameWidths& widths, const QString& groupName, const QString& node);
    static QString fullNameTip(NameWidths& widths, const QString& name);

    void populate(QMenu* menu, const QList<MenuItem>& items);
    void addEntry(QMenu* menu, const MenuItem& item);
    // A submenu's action with its name and icon; addSubmenu also fits it to the screen when it
    // opens and watches its keys.
    QAction* addBareSubmenu(QMenu* menu, const MenuItem& item, const QString& title);
    QAction* addSubmenu(QMenu* menu, const MenuItem& item, const QString& title);
    void perform(const MenuItem& item);
    void runDelayTest(QAction* action, const QString& groupName);
    void refreshLiveTexts();

    void onModeChanged(ProxyMode mode);
    void onSelectionChanged(const QString& groupName, const QString& node);
    void onDelayChanged(const QString& proxyName, qint64 delay);

    struct NodeEntry {
        QPointer<QAction> action;
        QString groupName;
        QString proxyName;
        QString shownName; // measured once: delay results retitle hundreds of rows at once
    };
    static QString withBadge(const QString& shownName, std::optional<qint64> delay);

    std::shared_ptr<MenuModel> model_;
    QPointer<MenuBarContentBuilder> target_;
    QMenu* root_;
    QHash<QString, QPointer<QMenu>> groupMenus_;
    QHash<QString, QPointer<QAction>> groupActions_;
    QHash<QString, QList<NodeEntry>> nodesByProxy_;
    QHash<QString, QList<NodeEntry>> nodesByGroup_;
    QPointer<QAction> modeAction_;
    QList<QPointer<QAction>> modeOptions_;
    QPointer<QAction> headerAction_;
    QList<QPointer<QAction>> statisticsActions_;
};

} // namespace tarnwick::shell
