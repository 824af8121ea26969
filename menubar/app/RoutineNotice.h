#pragma once
// News the desktop could not show because it has no working notification service, when it is
// routine (a switch done, subscriptions updated): one information box that asks nothing and holds
// nothing up. It never takes the alerts' turn, so a fault's alert is never queued behind it, and
// the next piece of news replaces its text. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QMessageBox>

namespace tarnwick::app {

class RoutineNotice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RoutineNotice() override;

    void show(const QString& title, const QString& body);
    // The box on screen; none when it was closed or never shown.
    QMessageBox* box() const { return box_; }

private:
    QPointer<QMessageBox> box_;
};

} // namespace tarnwick::app
