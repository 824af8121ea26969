#pragma once
// The panel that offers to update an outdated helper: the installed and the new version, update
// now or later, progress, success or failure, and after success a restart of the app. The update
// itself is the creator's callback (it runs the helper's installation with administrator rights).

#include "menubar/dialogs/AppRelaunch.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick::dialogs {

struct HelperUpdateState {
    enum class Kind { available, installing, success, error };
    Kind kind = Kind::available;
    QString currentVersion; // available
    QString newVersion;     // available
    std::optional<int> newBuild;
    QString message; // error

    bool operator==(const HelperUpdateState&) const = default;
};

class HelperUpdateWindow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Runs the update; true when the helper was updated. None: the update fails.
        std::function<QCoro::Task<bool>()> onUpdate;
        // Run when the window is closed from its own buttons (the creator forgets it).
        std::function<void()> onClose;
        // The app's normal quit (the core is stopped and the network restored first).
        std::function<void()> quit;
        // Starts the restart's waiter; none: QProcess::startDetached.
        DetachedStarter startDetached;
        // The program started again and this process's id; empty: this program and process.
        QString program;
        qint64 pid = 0;
    };

    HelperUpdateWindow(const QString& currentVersion, const QString& newVersion, std::optional<int> newBuild,
                       Options options, QWidget* parent = nullptr);

    const HelperUpdateState& state() const { return state_; }
    QString versionText() const;

    void startUpdate();
    void closeWindow();
    void relaunchApp();

private:
    void setState(const HelperUpdateState& state);
    void rebuild();
    static QCoro::Task<void> runUpdate(QPointer<HelperUpdateWindow> self);

    Options options_;
    QString newVersion_;
    std::optional<int> newBuild_;
    HelperUpdateState state_;
    QWidget* content_ = nullptr;
};

} // namespace tarnwick::dialogs
