#pragma once
// The controller's value records that the control-API client fills: traffic samples and history,
// proxy groups and proxies as the menu shows them, and the connection state.

#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/TrafficRecords.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct Proxy {
    QString id;
    QString name;
    QString type;
    std::optional<QString> selected;
    std::optional<QList<Proxy>> children;

    bool operator==(const Proxy&) const = default;
};

class ConnectionStatus {
public:
    enum class Kind { disconnected, connecting, connected, error };

    static ConnectionStatus disconnected() { return ConnectionStatus(Kind::disconnected, {}); }
    static ConnectionStatus connecting() { return ConnectionStatus(Kind::connecting, {}); }
    static ConnectionStatus connected() { return ConnectionStatus(Kind::connected, {}); }
    static ConnectionStatus error(QString message) {
        return ConnectionStatus(Kind::error, std::move(message));
    }

    Kind kind() const { return kind_; }
    // The message of `error`, else empty.
    const QString& message() const { return message_; }
    bool operator==(const ConnectionStatus&) const = default;

private:
    ConnectionStatus(Kind kind, QString message)
        : kind_(kind)
        , message_(std::move(message)) {}

    Kind kind_;
    QString message_;
};

} // namespace tarnwick::api
