#pragma once
// What grabs the key combinations system-wide: X11 key grabs, the desktop portal, or nothing.

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

namespace tarnwick::platform {

struct ShortcutBinding {
    QString name;
    QKeySequence combination; // empty: defined, but nothing to grab
};

enum class ShortcutAvailability { starting, available, unavailable };

// "starting", "available", "unavailable".
QString availabilityText(ShortcutAvailability availability);

class ShortcutBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual ShortcutAvailability availability() const = 0;
    // Why the backend is unavailable; empty otherwise.
    virtual QString unavailableReason() const = 0;
    // "x11", "portal" or "none".
    virtual QString kind() const = 0;
    // The full set of shortcuts; replaces what was bound before.
    virtual void setBindings(const QList<ShortcutBinding>& bindings) = 0;
    // While suspended the keys go to the focused window (a shortcut recorder) instead of the grabs;
    // the bindings are kept and grabbed again on resuming. A backend whose keys the desktop owns
    // keeps them; the registry then ignores what they report.
    virtual void setGrabsSuspended(bool suspended) { (void)suspended; }

Q_SIGNALS:
    void availabilityChanged();
    // The combination of `name` was released after being pressed.
    void released(const QString& name);
    // One shortcut could not be bound (its combination is taken, or has no key on this keyboard).
    void bindingFailed(const QString& name, const QString& reason);
};

// Nothing can be grabbed on this desktop.
class UnavailableShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    explicit UnavailableShortcutBackend(QString reason, QObject* parent = nullptr)
        : ShortcutBackend(parent)
        , reason_(std::move(reason)) {}
    ShortcutAvailability availability() const override { return ShortcutAvailability::unavailable; }
    QString unavailableReason() const override { return reason_; }
    QString kind() const override { return QStringLiteral("none"); }
    void setBindings(const QList<ShortcutBinding>&) override {}

private:
    QString reason_;
};

} // namespace tarnwick::platform
