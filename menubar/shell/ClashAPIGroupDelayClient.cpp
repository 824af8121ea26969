/*
 * Adapts the shared API client to the group delay interface by forwarding requests, and keeps one
 * adapter for as long as the client stays the same.
 */
#include "menubar/shell/ClashAPIGroupDelayClient.h"

namespace tarnwick::shell {

ClashAPIGroupDelayClient::ClashAPIGroupDelayClient(std::shared_ptr<api::ClashAPIClient> client)
    : client_(std::move(client)) {}

// Names and URL are taken by value, so the coroutine holds its own copies while suspended.
QCoro::Task<QMap<QString, qint64>>
ClashAPIGroupDelayClient::testGroupDelay(QString groupName, QString testUrl, qint64 timeoutMs) {
    // The client stays alive through the request even if this adapter is dropped meanwhile.
    std::shared_ptr<api::ClashAPIClient> client = client_;
    co_return co_await client->testGroupDelay(std::move(groupName), std::move(testUrl), timeoutMs);
}

QCoro::Task<QList<api::ProxyGroup>> ClashAPIGroupDelayClient::getProxyGroups() {
    std::shared_ptr<api::ClashAPIClient> client = client_;
    co_return co_await client->getProxyGroups();
}

// Asking again with the same client returns the same adapter; a different client replaces it, and
// null drops it and returns null.
std::shared_ptr<GroupDelayClient> GroupDelayClients::forClient(std::shared_ptr<api::ClashAPIClient> client) {
    if (!client)
        current_.reset();
    else if (!current_ || current_->client() != client)
        current_ = std::make_shared<ClashAPIGroupDelayClient>(std::move(client));
    return current_;
}

} // namespace tarnwick::shell
