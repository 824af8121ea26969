/*
 * Plain values with no state beyond their numbers, each read from a single JSON object; picking
 * one sample out of a body of several lines is left to the caller.
 */
#pragma once
// One sample of the core's "/traffic" and of its "/memory" feed.

#include "common/json/JsonReader.h"

#include <QByteArray>

#include <optional>

namespace tarnwick::api {

struct TrafficResponse {
    qint64 up = 0;
    qint64 down = 0;
    // Optional, so that a sample without totals still decodes and is not mistaken for a total of
    // zero.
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
