#pragma once
// What the controller asks of the application shell: modal alerts, opening a profile for editing,
// quitting through the app's normal termination path and rebuilding the status-item menu.

#include <QCoro/QCoroTask>
#include <QString>

#include <QStringList>
#include <optional>

namespace tarnwick::controller {

// One warning alert: its title, its explanatory text and its buttons in order.
struct AlertContent {
    QString title;
    QString informativeText;
    QStringList buttons;
    // The button that Escape and the window's close button press; -1: none (they do nothing).
    int escapeButton = -1;
    // Names what the alert asks about; an alert with a key closes (answered with -1) when the
    // question is settled another way (`ControllerShell::withdrawAlerts`). Empty: never withdrawn.
    QString withdrawKey;
    // The button Enter presses: the one that does no harm.
    int defaultButton = 0;

    bool operator==(const AlertContent&) const = default;
};

class ControllerShell {
public:
    virtual ~ControllerShell() = default;
    // Shows the alert on the main thread and resumes when it is closed: the index of the button
    // pressed, or -1 when no button was chosen.
    virtual QCoro::Task<int> runAlert(AlertContent alert) = 0;
    // Opens the file or folder in the desktop's default application for it and resumes once that
    // is known: false when nothing could open it, also when an opener started and failed (the
    // caller says so where the user asked for it).
    virtual QCoro::Task<bool> openFile(QString path) = 0;
    // Quits the app the normal way (the core is stopped and the network settings restored).
    virtual void terminate() = 0;
    // Replaces the status item's menu with one built from the controller's current state.
    virtual void rebuildMenu() = 0;
    // Closes the open alerts with this key and drops those still waiting for their turn.
    virtual void withdrawAlerts(const QString& key) { (void)key; }
    // The app is quitting, or a termination signal came that its quit follows: a core that ends
    // now was not lost.
    virtual bool isQuitting() const { return false; }
    // Why the helper cannot be installed from this copy, as advice on what installs it instead;
    // none when the app can install it (installHelper then works).
    virtual std::optional<QString> helperInstallBlocker() const { return std::nullopt; }
    // Installs the helper through the administrator prompt and says how it went.
    virtual void installHelper() {}
};

// The key of the alerts that ask the user to start a core that stopped, or to put a core in place
// that can run: a core that runs again answers them.
inline const QString kCoreStoppedAlertKey = QStringLiteral("core.stopped");
// The key of the alerts about a profile the core refuses: a core launched after it with another
// (or the mended) profile answers them.
inline const QString kConfigErrorAlertKey = QStringLiteral("config.error");
// The key of the alerts about ports the core could not take: a core that runs without a
// conflict answers them, and a newer check replaces them.
inline const QString kPortConflictAlertKey = QStringLiteral("core.ports");

// No shell: alerts are closed at once without a choice, everything else does nothing.
class NullControllerShell final : public ControllerShell {
public:
    QCoro::Task<int> runAlert(AlertContent) override { co_return -1; }
    QCoro::Task<bool> openFile(QString) override { co_return false; }
    void terminate() override {}
    void rebuildMenu() override {}
};

} // namespace tarnwick::controller
