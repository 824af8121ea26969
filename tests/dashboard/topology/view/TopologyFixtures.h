#pragma once
// Connections as the core lists them, for the topology's view and page tests.

#include "common/coreapi/ConnectionRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick::test {

struct FixtureConnection {
    QString sourceIP;
    QString process;
    QString host;
    QString rule;
    QString payload;
    QList<QString> chains;
    qint64 upload = 0;
    qint64 download = 0;
};

// A small office: two machines, a few programs, rules, two groups around three proxies.
QList<FixtureConnection> officeConnections();
QList<api::ConnectionInfo> toConnectionInfos(const QList<FixtureConnection>& connections);
// The "/connections" reply body with these connections.
QByteArray connectionsReply(const QList<FixtureConnection>& connections);

} // namespace tarnwick::test
