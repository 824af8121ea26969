#pragma once
// GET /configs rendering and PATCH /configs decoding of the general settings.

#include "tools/fakecore/Profile.h"

#include <QByteArray>

#include <string>

namespace tarnwick::fakecore {

// Ports of the listeners that are running; a listener that failed to bind reads 0.
struct RunningPorts {
    int port = 0;
    int socksPort = 0;
    int mixedPort = 0;
};

std::string generalConfigJson(const GeneralConfig& config, const RunningPorts& ports,
                              const std::string& version);

// Decodes a PATCH body over a copy of `config`. Returns false (nothing applied) for bad JSON, a
// value of the wrong type, an unknown mode or log-level, or a bad CIDR.
bool applyConfigPatch(const QByteArray& body, GeneralConfig& config);

} // namespace tarnwick::fakecore
