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
// clears it with its clear button.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    ShortcutRecorder(platform::GlobalShortcutRegistry* registry, QString name, QWidget* parent = nullptr);
    const QString& name() const { return name_; }

private:
    void store();

    platform::GlobalShortcutRegistry* registry_;
    QString name_;
};

class GlobalShortcutsDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit GlobalShortcutsDetailView(platform::GlobalShortcutRegistry* registry, QWidget* parent = nullptr);
    ShortcutRecorder* recorder(const QString& name) const;
};

} // namespace tarnwick::settings
