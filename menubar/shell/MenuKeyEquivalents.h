#pragma once
// Key equivalents of an open menu. A tray app's popup menu has no window in which action
// shortcuts fire, so the keys the menus show are caught in their own key handling: with any menu
// of a tree open, a key acts on the enabled action of that tree that shows it, after the menus
// close, as a click would.

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace tarnwick::shell {

class MenuKeyEquivalents : public QObject {
    Q_OBJECT
public:
    // Follows the keys of `menu`, a menu of the tree below `root` (or `root` itself).
    static void watch(QMenu* root, QMenu* menu);

    // The enabled action below `root` (its submenus included) whose shortcut is `keys`.
    static QAction* actionFor(const QMenu* root, const QKeySequence& keys);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MenuKeyEquivalents(QMenu* root);

    QMenu* root_;
    QList<QPointer<QMenu>> menus_;
};

} // namespace tarnwick::shell
