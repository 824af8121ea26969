#pragma once
// The delay-test interface over the app's control-API client, one per client: a new client gets
// a new one, so rows built for the old client find theirs gone.

#include "menubar/api/TrayOperations.h"
#include "menubar/shell/ControllerFacade.h"

#include <memory>

namespace tarnwick::shell {

class ClashAPIGroupDelayClient final : public GroupDelayClient {
public:
    explicit ClashAPIGroupDelayClient(std::shared_ptr<api::ClashAPIClient> client);

    const std::shared_ptr<api::ClashAPIClient>& client() const { return client_; }

    QCoro::Task<QMap<QString, qint64>> testGroupDelay(QString groupName, QString testUrl,
                                                      qint64 timeoutMs) override;
    QCoro::Task<QList<api::ProxyGroup>> getProxyGroups() override;

private:
    std::shared_ptr<api::ClashAPIClient> client_;
};

// Hands out the delay client of the current control-API client: the same one while the client
// stays, a new one for a new client, none without a client.
class GroupDelayClients {
public:
    std::shared_ptr<GroupDelayClient> forClient(std::shared_ptr<api::ClashAPIClient> client);

private:
    std::shared_ptr<ClashAPIGroupDelayClient> current_;
};

} // namespace tarnwick::shell
