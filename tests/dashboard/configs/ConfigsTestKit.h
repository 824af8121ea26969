#pragma once
// What the configuration pages' tests share: a bus of the test's own with the dashboard's bridge
// on one connection and a listener standing in for the tray app on another, and a desktop opener
// that records.

#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "tests/support/PrivateBus.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::test {

// Stands in for the desktop's opener: records each file and answers `opens`.
struct RecordingOpener {
    QStringList opened;
    bool opens = true;
    std::function<QCoro::Task<bool>(QUrl)> function() {
        return [this](QUrl url) -> QCoro::Task<bool> {
            opened.append(url.toLocalFile());
            co_return opens;
        };
    }
};

struct Post {
    QString name;
    std::optional<QVariantMap> userInfo;
};

class CommandListener {
public:
    // Connections "dashboard" and "listener" on `bus`.
    explicit CommandListener(PrivateBus& bus);

    bus::DistributedNotifications& dashboardBus() { return *dashboard_; }
    // Everything the dashboard posted that has arrived, after waiting for a marker posted behind it.
    QList<Post> settled();
    QStringList settledNames();
    // Posts as the tray app; what the listener itself posts is never among what it heard.
    void reply(const QString& name, const QVariantMap& userInfo);

private:
    std::unique_ptr<bus::DistributedNotifications> dashboard_;
    std::unique_ptr<bus::DistributedNotifications> listener_;
    QList<Post> heard_;
};

} // namespace tarnwick::test
