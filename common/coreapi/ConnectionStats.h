#pragma once
// The connection count and byte totals of a "/connections" reply, read in one pass over the
// bytes without building connection records (the controller's and the statistics' hot path).

#include <QByteArray>

#include <optional>

namespace tarnwick::api {

struct ConnectionStats {
    qint64 count = 0;
    qint64 downloadTotal = 0;
    qint64 uploadTotal = 0;
    bool operator==(const ConnectionStats&) const = default;
};

// `count`: the elements of "connections" when it is an array of objects only, else 0.
// The totals: "downloadTotal" and "uploadTotal" when they are whole numbers within 64 bits,
// else 0. Nothing for a body that is not a JSON object. Never fails.
std::optional<ConnectionStats> scanConnections(const QByteArray& body);

// The same, with all zeros for a body that is not a JSON object.
ConnectionStats countConnections(const QByteArray& body);

// What scanConnections gives for a reply above 1 MiB, read connection by connection: the top
// object by hand, each connection through simdjson's first stage on its own text, so no parser
// indexes the whole reply (an on-demand index takes four bytes per byte of it, 60 MB for a reply
// of 15 MB). None when the reply is not of the common shape (plain keys, plain whole numbers, a
// list of objects): scanConnections then reads it whole. When it gives figures, they are the
// whole reading's.
std::optional<ConnectionStats> scanConnectionsByPiece(const QByteArray& body);

} // namespace tarnwick::api
