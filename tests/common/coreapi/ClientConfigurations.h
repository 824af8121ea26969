#pragma once
// The two apps' settings of the control-API client, each named, so that the client's tests run a
// case under each; and a log sink that keeps the client's lines for the test to read.

#include "common/coreapi/ClientSettings.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace tarnwick::test {

struct ClientConfiguration {
    const char* name;
    api::ClientSettings (*make)(const QString& socketPath, const QString& secret);

    // The app's settings with the client's lines kept for capturedLines() instead of the app's log.
    api::ClientSettings settings(const QString& socketPath, const QString& secret = {}) const;
};

ClientConfiguration trayConfiguration();
ClientConfiguration dashboardConfiguration();
std::vector<ClientConfiguration> bothConfigurations();

// The lines logged through settings() since the last clearCapturedLines(), one per entry. Any thread.
QStringList capturedLines();
QString capturedText();
void clearCapturedLines();

inline std::ostream& operator<<(std::ostream& out, const ClientConfiguration& c) {
    return out << c.name;
}

// For INSTANTIATE_TEST_SUITE_P: the configuration's name.
struct ConfigurationName {
    template <typename Info> std::string operator()(const Info& info) const { return info.param.name; }
};

} // namespace tarnwick::test
