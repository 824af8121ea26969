#pragma once
// One line of the "/traffic" feed as the dashboard reads it.

#include "common/coreapi/TrafficRecords.h"

#include <QByteArrayView>

#include <optional>

namespace tarnwick::dashboard {

// A JSON object ("{…}" once trimmed) or an event-stream data line ("data: {…}") with whole
// numbers "up" and "down"; "upTotal" and "downTotal" are taken when present (a v1.19 core
// sends neither). Anything else gives nothing.
std::optional<api::TrafficInfo> parseTrafficLine(QByteArrayView line);

} // namespace tarnwick::dashboard
