#pragma once
// News the desktop could not show because it has no working notification service, when it is
// routine (a switch done, subscriptions updated): one information box that asks nothing and holds
// nothing up. It never takes the alerts' turn, so a fault's alert is never queued behind it, and
// the next piece of news replaces its text; news that stops being so ("Updating …" after the update
// failed) is withdrawn. A subscription added and the switch to it are one piece of news: the box
// says both. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QMessageBox>

namespace tarnwick::app {

class RoutineNotice : public QObject {
    Q_OBJECT
public:
    // The news of a subscription added (and selected, or not).
    static inline const QString kSubscriptionAdded = QStringLiteral("subscription.added");

    using QObject::QObject;
    ~RoutineNotice() override;

    // `identifier` names the news ("subscription.updating"), for a later withdrawal.
    void show(const QString& title, const QString& body, const QString& identifier);
    // Closes the box if it still shows the news of `identifier`.
    void withdraw(const QString& identifier);
    // The box on screen; none when it was closed or never shown.
    QMessageBox* box() const { return box_; }

private:
    QPointer<QMessageBox> box_;
    QString shownIdentifier_;
    QString shownTitle_;
    QString shownBody_;
};

} // namespace tarnwick::app
