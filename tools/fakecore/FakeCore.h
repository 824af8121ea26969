#pragma once
// The stand-in core as a whole: reads the profile, opens the control socket and the proxy
// ports, runs the simulation clock, reloads and shuts down as the core does.

#include "tools/fakecore/CommandLine.h"
#include "tools/fakecore/ControlApi.h"
#include "tools/fakecore/ControlServer.h"
#include "tools/fakecore/CoreHost.h"
#include "tools/fakecore/PortListeners.h"
#include "tools/fakecore/ProfileReader.h"
#include "tools/fakecore/RequestLog.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::fakecore {

class FakeCore : public QObject, public CoreHost {
    Q_OBJECT
public:
    FakeCore(CommandLine commandLine, Behaviour behaviour, CoreLogger& logger, QObject* parent = nullptr);
    ~FakeCore() override;

    // -t: checks the profile and returns the exit status (0 valid, 1 not).
    int runTest();
    // Loads the profile and starts serving. Returns an exit status when the core cannot run
    // (fatal log line written), nullopt when the event loop should take over.
    std::optional<int> start();
    // SIGTERM/SIGINT: closes the socket (removing the file) and the ports.
    void shutdown();

    // CoreHost
    const Behaviour& behaviour() const override { return behaviour_; }
    CoreLogger& logger() override { return logger_; }
    CoreState& state() override { return state_; }
    TrafficSimulator& traffic() override { return traffic_; }
    const GeneralConfig& general() const override { return state_.profile().general; }
    RunningPorts runningPorts() const override { return listeners_.running(); }
    void applyGeneral(const GeneralConfig& next) override;
    ReloadResult reload(const std::string& path, const std::string& payload, bool force) override;
    std::int64_t lastMemory() const override { return lastMemory_; }
    void setLastMemory(std::int64_t value) override { lastMemory_ = value; }

private:
    struct Source {
        std::string label; // the path the core names in its messages
        std::string text;
        bool fromFile = true;
    };
    // Resolves -d and -f, creating the home folder and a one-line config where missing.
    // Returns false after a fatal log line.
    bool prepareFiles();
    // Reads the startup configuration; nullopt after writing `error` text.
    std::optional<Source> readSource(std::string& error);
    ProfileContext profileContext() const;
    void applyProfile(LoadedProfile loaded, bool force);
    void onTick();

    CommandLine commandLine_;
    Behaviour behaviour_;
    CoreLogger& logger_;
    std::string home_;
    std::string configPath_; // absolute, or "config.yaml" for inline and stdin configs
    bool configFromFile_ = true;
    std::string socketPath_;
    CoreState state_;
    TrafficSimulator traffic_;
    PortListeners listeners_;
    std::unique_ptr<RequestLog> requestLog_;
    std::unique_ptr<ControlApi> api_;
    std::unique_ptr<ControlServer> server_;
    QTimer tick_;
    std::int64_t lastMemory_ = 0;
    std::chrono::steady_clock::time_point started_;
};

} // namespace tarnwick::fakecore
