#pragma once
// The dashboard's control-API client (dashboard/api) as the state's core interface.

#include "dashboard/shell/state/CoreClient.h"

#include <QString>

namespace tarnwick::dashboard {

class ApiClientFactory : public CoreClientFactory {
public:
    // Clients for `socketPath` with no secret.
    explicit ApiClientFactory(QString socketPath)
        : socketPath_(std::move(socketPath)) {}
    std::shared_ptr<CoreControlClient> makeControlClient() override;
    std::shared_ptr<CoreControlClient> makeMonitorClient() override;
    std::shared_ptr<CoreTrafficClient> makeTrafficClient() override;

private:
    QString socketPath_;
};

} // namespace tarnwick::dashboard
