#pragma once
// The delay-test interface over the app's control-API client. The controller keeps one per
// client and makes a new one when it replaces the client, so rows built for the old client find
// theirs gone.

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

} // namespace tarnwick::shell
