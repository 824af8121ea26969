#pragma once
// What the control API needs from the running stand-in: its state, traffic and configuration.

#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/CoreLogger.h"
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/GeneralConfigJson.h"
#include "tools/fakecore/TrafficSimulator.h"

#include <cstdint>
#include <string>

namespace tarnwick::fakecore {

// The outcome of PUT /configs: status 204, or 400 with the core's message.
struct ReloadResult {
    int status = 204;
    std::string message;
};

class CoreHost {
public:
    virtual ~CoreHost() = default;

    virtual const Behaviour& behaviour() const = 0;
    virtual CoreLogger& logger() = 0;
    virtual CoreState& state() = 0;
    virtual TrafficSimulator& traffic() = 0;
    // The general settings as configured, and the listeners actually running.
    virtual const GeneralConfig& general() const = 0;
    virtual RunningPorts runningPorts() const = 0;
    // Applies patched general settings: listeners, log level, mode.
    virtual void applyGeneral(const GeneralConfig& next) = 0;
    // PUT /configs: payload wins when not empty, else the path, else the start-up file.
    virtual ReloadResult reload(const std::string& path, const std::string& payload, bool force) = 0;
    // The memory figure /connections repeats: the last /memory sample.
    virtual std::int64_t lastMemory() const = 0;
    virtual void setLastMemory(std::int64_t value) = 0;
};

} // namespace tarnwick::fakecore
