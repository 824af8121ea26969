#pragma once
// One dashboard per session: the first one owns the session-bus name "app.tarnwick.dashboard"
// and offers a method that shows its window; a later start asks that one to show itself and ends.

#include <QDBusConnection>
#include <QObject>

namespace tarnwick::dashboard {

class DashboardInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.tarnwick.dashboard")
public:
    static inline const QString kServiceName = QStringLiteral("app.tarnwick.dashboard");
    static inline const QString kObjectPath = QStringLiteral("/app/tarnwick/dashboard");
    static inline const QString kInterface = QStringLiteral("app.tarnwick.dashboard");

    enum class Claim {
        // This process owns the name; show requests arrive as showRequested().
        primary,
        // Another dashboard owns it and was asked to show its window: end this process.
        handedOver,
        // Another one owns it but did not answer, or the bus refused: end this process too.
        handOverFailed,
        // No session bus: run without single-instance.
        noBus,
    };

    explicit DashboardInstance(QDBusConnection connection = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);
    ~DashboardInstance() override;

    Claim claim();
    // What went wrong in the last claim, for the log.
    const QString& lastError() const { return lastError_; }

public Q_SLOTS:
    // The bus method: takes nothing and only shows the window.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void showRequested();

private:
    QDBusConnection connection_;
    bool registered_ = false;
    QString lastError_;
};

} // namespace tarnwick::dashboard
