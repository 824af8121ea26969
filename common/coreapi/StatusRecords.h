/*
 * Holds a version reply as a plain value: decode maps one JSON object onto the two fields, and
 * fromJson runs it over raw bytes.
 */
#pragma once
// The core's "/version" reply.

#include "common/json/JsonReader.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct VersionResponse {
    std::optional<bool> meta;
    QString version;

    static VersionResponse decode(json::JsonObjectReader& r);
    // Throws json::JsonDecodeError.
    static VersionResponse fromJson(const QByteArray& bytes);
    bool operator==(const VersionResponse&) const = default;
};

} // namespace tarnwick::api
