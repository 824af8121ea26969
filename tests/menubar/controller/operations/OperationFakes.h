#pragma once
// Stand-ins the operations' tests share: recorded notifications, a gsettings that keeps its keys
// in files, and a session bus of the test's own.

#include "menubar/controller/operations/OperationNotices.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarnwick::test {

// What the operations posted as desktop notifications, one line each.
class RecordingOperationNotices final : public controller::OperationNotices {
public:
    QCoro::Task<void> send(QString title, QString body, QString identifier) override;
    QCoro::Task<void> notifyConfigSwitched(QString profileName) override;
    QCoro::Task<void> notifySubscriptionUpdating(QString subscriptionName) override;
    QCoro::Task<void> notifySubscriptionUpdated(QString subscriptionName, SubscriptionUpdateUse use) override;
    QCoro::Task<void> notifySubscriptionUpdateFailed(QString subscriptionName, QString errorText) override;

    QStringList posted;
};

// A gsettings stand-in: keeps each key in a file of its own folder and records every call.
class FakeGsettings {
public:
    explicit FakeGsettings(const QString& folder);
    QString path() const { return folder_ + "/gsettings"; }
    // Every call's arguments joined with spaces.
    QStringList calls() const;
    // The stored text of a key, e.g. value("org.gnome.system.proxy", "mode") == "'manual'".
    QString value(const QString& schema, const QString& key) const;
    void setValue(const QString& schema, const QString& key, const QString& text);
    // Every "set" fails from now on.
    void failWrites();

private:
    QString folder_;
};

// A session bus of the test's own, so that posts of tests running in parallel never reach it.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    QDBusConnection connection() const;

private:
    QProcess daemon_;
    QString name_;
};

} // namespace tarnwick::test
