#pragma once
// The dashboard state's core interface over the tray app's control-API client, until the
// dashboard's own client takes its place.

#include "dashboard/shell/state/CoreClient.h"

#include <QString>

namespace tarnwick::dashboard {

class TrayApiClientFactory : public CoreClientFactory {
public:
    explicit TrayApiClientFactory(QString socketPath)
        : socketPath_(std::move(socketPath)) {}
    std::shared_ptr<CoreControlClient> makeControlClient() override;
    std::shared_ptr<CoreTrafficClient> makeTrafficClient() override;

private:
    QString socketPath_;
};

} // namespace tarnwick::dashboard
