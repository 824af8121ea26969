#include "menubar/shell/MenuKeyEquivalents.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

#include <optional>

namespace tarnwick::shell {

namespace {

const char* const kObjectName = "menuKeyEquivalents";

QAction* findAction(const QMenu* menu, const QKeySequence& keys, int depth) {
    if (!menu || depth > 16)
        return nullptr;
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (action->isEnabled() && action->isVisible() && !action->shortcut().isEmpty() &&
            action->shortcut().matches(keys) == QKeySequence::ExactMatch)
            return action;
    }
    for (QAction* action : actions) {
        if (action->isEnabled() && action->menu()) {
            if (QAction* found = findAction(action->menu(), keys, depth + 1))
                return found;
        }
    }
    return nullptr;
}

std::optional<QKeySequence> keysOf(const QKeyEvent& event) {
    const Qt::Key key = static_cast<Qt::Key>(event.key());
    switch (key) {
    case Qt::Key_unknown:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return std::nullopt;
    default:
        break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // Keys without Control, Alt or Meta are the menu's own (arrows, Return, letters to jump).
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    return QKeySequence(QKeyCombination(modifiers, key));
}

} // namespace

MenuKeyEquivalents::MenuKeyEquivalents(QMenu* root)
    : QObject(root)
    , root_(root) {
    setObjectName(QLatin1String(kObjectName));
}

void MenuKeyEquivalents::watch(QMenu* root, QMenu* menu) {
    if (!root || !menu)
        return;
    auto* keys = root->findChild<MenuKeyEquivalents*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
    if (!keys)
        keys = new MenuKeyEquivalents(root);
    keys->menus_.append(menu);
    menu->installEventFilter(keys);
}

QAction* MenuKeyEquivalents::actionFor(const QMenu* root, const QKeySequence& keys) {
    return findAction(root, keys, 0);
}

bool MenuKeyEquivalents::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    // A menu closes on a bare Alt press where the style navigates menu bars with Alt (Fusion
    // does), and then the letter of Alt+G never reaches it: a keyboard sends the Alt press first.
    // Nothing here is a menu bar, so the Alt key itself is kept from the menu.
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt) {
        event->accept();
        return true;
    }
    if (type == QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const std::optional<QKeySequence> keys = keysOf(*static_cast<QKeyEvent*>(event));
    QAction* action = keys ? actionFor(root_, *keys) : nullptr;
    if (!action)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Ours: the key press then comes to the menu instead of any window's shortcut.
        event->accept();
        return true;
    }
    // Closed from the newest submenu down, as a click closes them; then the action runs.
    for (auto it = menus_.crbegin(); it != menus_.crend(); ++it) {
        if (*it && (*it)->isVisible())
            (*it)->hide();
    }
    action->trigger();
    return true;
}

} // namespace tarnwick::shell

#include "moc_MenuKeyEquivalents.cpp"
