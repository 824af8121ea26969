#pragma once
// The global keyboard shortcut registry: named shortcuts, their recorded combinations and the
// actions that run when a combination is released.

#include "platform/shortcuts/ShortcutBackend.h"
#include "platform/shortcuts/ShortcutCombinationStore.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarnwick::platform {

class GlobalShortcutRegistry : public QObject {
    Q_OBJECT
public:
    GlobalShortcutRegistry(std::unique_ptr<ShortcutBackend> backend,
                           std::shared_ptr<ShortcutCombinationStore> store, QObject* parent = nullptr);
    ~GlobalShortcutRegistry() override;

    // The app's registry: the backend this desktop allows, combinations in the user defaults.
    // Made on first use on the main thread.
    static GlobalShortcutRegistry& shared();

    // Defines a shortcut name with no default combination. Defining it again changes nothing.
    void defineShortcut(const QString& name);
    // The action runs on this object's thread each time the recorded combination is released.
    // Replaces an earlier action of the name; the name is defined when it was not.
    void onKeyUp(const QString& name, std::function<void()> action);

    QStringList names() const { return names_; }
    // The recorded combination; empty when none was recorded.
    QKeySequence combination(const QString& name) const;
    // Records (or, with an empty sequence, removes) the combination of a defined name and grabs it.
    void setCombination(const QString& name, const QKeySequence& combination);
    // The defined name other than `except` whose combination is `combination`; empty when none.
    QString holderOf(const QKeySequence& combination, const QString& except = {}) const;

    // While a recorder has the keyboard, pressing a recorded combination must record it, not run its
    // action: the grabs are let go and no action runs until every suspension is resumed.
    void suspendGrabs();
    void resumeGrabs();
    bool grabsSuspended() const { return suspensions_ > 0; }

    ShortcutAvailability availability() const { return backend_->availability(); }
    QString unavailableReason() const { return backend_->unavailableReason(); }
    QString backendKind() const { return backend_->kind(); }

Q_SIGNALS:
    void availabilityChanged();
    // A shortcut could not be bound; for the log.
    void problem(const QString& message);

private:
    void scheduleBind();
    void bindNow();
    void onReleased(const QString& name);

    std::unique_ptr<ShortcutBackend> backend_;
    std::shared_ptr<ShortcutCombinationStore> store_;
    QStringList names_;
    QHash<QString, std::function<void()>> actions_;
    // Ten definitions at launch become one bind.
    QTimer bindTimer_;
    int suspensions_ = 0;
};

} // namespace tarnwick::platform
