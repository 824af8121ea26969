#pragma once
// The core's open connections from GET "/connections".

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api::fastjson {
class ObjectReader;
} // namespace tarnwick::api::fastjson

namespace tarnwick::api {

// Ports are texts, as the core sends them; a port given as a number fails the reply.
struct ConnectionMetadata {
    std::optional<QString> network;
    std::optional<QString> type;
    std::optional<QString> sourceIP;
    std::optional<QString> destinationIP;
    std::optional<QString> sourcePort;
    std::optional<QString> destinationPort;
    std::optional<QString> host;
    std::optional<QString> dnsMode;
    std::optional<QString> processPath;
    std::optional<QString> remoteDestination;

    static ConnectionMetadata decode(fastjson::ObjectReader& r);
    bool operator==(const ConnectionMetadata&) const = default;
};

struct ConnectionInfo {
    QString id;
    std::optional<ConnectionMetadata> metadata;
    std::optional<qint64> upload;
    std::optional<qint64> download;
    std::optional<QString> start;
    std::optional<QList<QString>> chains;
    std::optional<QString> rule;
    std::optional<QString> rulePayload;
    std::optional<qint64> maxUploadRate;
    std::optional<qint64> maxDownloadRate;

    static ConnectionInfo decode(fastjson::ObjectReader& r);
    bool operator==(const ConnectionInfo&) const = default;
};

struct ConnectionsResponse {
    std::optional<QList<ConnectionInfo>> connections; // the core sends null when there are none
    std::optional<qint64> downloadTotal;
    std::optional<qint64> uploadTotal;
    std::optional<qint64> memory;

    static ConnectionsResponse decode(fastjson::ObjectReader& r);
    static ConnectionsResponse fromJson(const QByteArray& bytes);
};

} // namespace tarnwick::api
