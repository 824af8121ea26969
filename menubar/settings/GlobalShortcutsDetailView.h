#pragma once
// The shortcuts page: one recorder per global shortcut name. The registry keeps what is
// recorded; the actions were bound to the names at launch, so a new combination works at once.

#include "menubar/settings/SettingsWidgets.h"

#include <QKeySequenceEdit>

namespace tarnwick::platform {
class GlobalShortcutRegistry;
}

namespace tarnwick::settings {

struct ShortcutRow {
    QString icon;
    QColor iconColor;
    QString title; // localisation key
    QString name;  // the registry's shortcut name
};

// The three sections in order: header key and rows.
struct ShortcutSection {
    QString header;
    QList<ShortcutRow> rows;
};
QList<ShortcutSection> shortcutSections();
// The title key of a shortcut name's row; empty for a name the page does not show.
QString shortcutTitleKey(const QString& name);

// Whether a combination may be grabbed from the whole desktop: it holds Ctrl, Alt or Super, or is
// a function key. Any other key (Shift+letter included) is typed in programs, which would lose it.
bool isGlobalCombination(QKeyCombination combination);

// The recorder of one name: shows the stored combination, records one key combination, and
// clears it with its clear button. Only the clear button removes a combination: a recording that
// ends with no key (a modifier alone) keeps the stored one. While it has focus the global grabs are
// suspended, so a recorded combination reaches it instead of running its action; a combination
// another name holds, or one without Ctrl, Alt or Super, is not taken. Ctrl+W is left to the
// window, which closes.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    ShortcutRecorder(platform::GlobalShortcutRegistry* registry, QString name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;
    const QString& name() const { return name_; }

Q_SIGNALS:
    // `combination` was recorded but `holder` has it; the stored combination stays.
    void combinationInUse(const QKeySequence& combination, const QString& holder);
    // `combination` was recorded but would take its key from every program; the stored one stays.
    void combinationNeedsModifier(const QKeySequence& combination);
    // A combination was stored or cleared.
    void combinationChanged();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void store();
    void setGrabsSuspended(bool suspended);

    platform::GlobalShortcutRegistry* registry_;
    QString name_;
    // Inside a key press: the editor empties itself when a new recording starts, which is not
    // the user clearing the combination.
    bool recording_ = false;
    bool suspendingGrabs_ = false;
};

class GlobalShortcutsDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit GlobalShortcutsDetailView(platform::GlobalShortcutRegistry* registry, QWidget* parent = nullptr);
    ShortcutRecorder* recorder(const QString& name) const;
    // The row's note beside its recorder (which action holds a combination); hidden when none.
    QLabel* note(const QString& name) const;
};

} // namespace tarnwick::settings
