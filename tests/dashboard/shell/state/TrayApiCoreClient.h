#pragma once
// The dashboard state's core interface over the tray app's control-API client, for tests that
// talk to fakecore until the dashboard's own client is wired in.

#include "dashboard/shell/state/CoreClient.h"

#include <QString>

namespace tarnwick::test {

class TrayApiClientFactory : public dashboard::CoreClientFactory {
public:
    explicit TrayApiClientFactory(QString socketPath)
        : socketPath_(std::move(socketPath)) {}
    std::shared_ptr<dashboard::CoreControlClient> makeControlClient() override;
    std::shared_ptr<dashboard::CoreTrafficClient> makeTrafficClient() override;

private:
    QString socketPath_;
};

} // namespace tarnwick::test
