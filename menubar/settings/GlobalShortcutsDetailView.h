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

// The recorder of one name: shows the stored combination, records one key combination, and
// clears it with its clear button. Only the clear button removes a combination: a recording that
// ends with no key (a modifier alone, or a key a grab took) keeps the stored one. Ctrl+W is left to
// the window, which closes.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    ShortcutRecorder(platform::GlobalShortcutRegistry* registry, QString name, QWidget* parent = nullptr);
    const QString& name() const { return name_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void store();

    platform::GlobalShortcutRegistry* registry_;
    QString name_;
    // Inside a key press: the editor empties itself when a new recording starts, which is not
    // the user clearing the combination.
    bool recording_ = false;
};

class GlobalShortcutsDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit GlobalShortcutsDetailView(platform::GlobalShortcutRegistry* registry, QWidget* parent = nullptr);
    ShortcutRecorder* recorder(const QString& name) const;
};

} // namespace tarnwick::settings
