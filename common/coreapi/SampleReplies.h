#pragma once
// The sample a "/traffic" or "/memory" read gives: those endpoints stream without end, and the
// client reads only their first lines.

#include "common/coreapi/SampleRecords.h"

#include <QByteArray>

#include <optional>

namespace tarnwick::api {

// Which memory sample a "/memory" read gives.
enum class MemorySamples {
    // pickMemorySample: the core's first sample is always zero, so two zero lines give zero.
    strict,
    // readMemoryLeniently, as the dashboard reads it: two zero lines fail.
    lenient,
};

// Of the non-blank lines (spaces and tabs trimmed), the first that decodes with a non-zero
// rate, else the first line if it decodes, else the whole body as one sample (which may throw
// json::JsonDecodeError).
TrafficResponse pickTrafficSample(const QByteArray& body);

// The same for memory samples: the first with `inuse` or `oslimit` above zero, else the first
// line if it decodes, else the whole body.
MemoryResponse pickMemorySample(const QByteArray& body);

// The first non-blank line (spaces and tabs trimmed) that is a JSON object with "inuse" or
// "oslimit" above zero, else the whole body when it is one JSON object; nothing otherwise.
// A value that is not a whole number within 64 bits reads as 0.
std::optional<MemoryResponse> readMemoryLeniently(const QByteArray& body);

} // namespace tarnwick::api
