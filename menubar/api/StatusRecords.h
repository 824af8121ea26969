/*
 * Plain value records, each with a decoder for an already opened JSON object and one for a whole
 * reply body, and compared field by field.
 */
#pragma once
// The core's small status replies: "/version", one "/traffic" sample and one "/memory" sample.

#include "common/json/JsonReader.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct VersionResponse {
    std::optional<bool> meta;
    QString version;

    static VersionResponse decode(json::JsonObjectReader& r);
    static VersionResponse fromJson(const QByteArray& bytes);
    bool operator==(const VersionResponse&) const = default;
};

// The two totals are optional so that a missing total stays distinct from zero; parseTrafficLine
// passes them on unchanged, and equality tells the two cases apart.
struct TrafficResponse {
    qint64 up = 0;
    qint64 down = 0;
    std::optional<qint64> upTotal;
    std::optional<qint64> downTotal;

    static TrafficResponse decode(json::JsonObjectReader& r);
    static TrafficResponse fromJson(const QByteArray& bytes);
    bool operator==(const TrafficResponse&) const = default;
};

struct MemoryResponse {
    qint64 inuse = 0;
    qint64 oslimit = 0;

    static MemoryResponse decode(json::JsonObjectReader& r);
    static MemoryResponse fromJson(const QByteArray& bytes);
    bool operator==(const MemoryResponse&) const = default;
};

} // namespace tarnwick::api
