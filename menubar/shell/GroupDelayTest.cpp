/*
 * Tests a group in two steps: one delay request whose results are posted proxy by proxy, then a
 * fresh read of the groups to post the node this group shows. The second step depends on the first
 * having been answered. Both await the client, which the coroutine's shared pointer keeps alive.
 */
#include "menubar/shell/GroupDelayTest.h"

#include "common/coreapi/ExchangeHalt.h"
#include "common/error/Error.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/foundation/Logger.h"
#include "menubar/shell/MenuItemFactory.h"

#include <exception>

namespace tarnwick::shell {

namespace {

// The log's English form of a failure.
QString describe(const std::exception& error) {
    return QString::fromStdString(logTextOf(error));
}

} // namespace

QCoro::Task<void> runGroupDelayTest(std::shared_ptr<GroupDelayClient> client, QString groupName,
                                    QPointer<bus::NotificationBus> bus,
                                    std::function<void(bool testing)> testing) {
    if (testing)
        testing(true);
    bool tested = false;
    try {
        const QMap<QString, qint64> delays =
            co_await client->testGroupDelay(groupName, kDelayTestURL, kDelayTestTimeoutMs);
        // Set as soon as the reply is in, so an empty result still leads to the second step.
        tested = true;
        for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
            // Checked on each turn because the bus may be gone after the await or after an earlier
            // post.
            if (bus)
                bus->post(notification::speedTestFinishForProxy, {{notification::key::proxyName, it.key()},
                                                                  {notification::key::rawValue, it.value()}});
        }
    } catch (const api::ExchangeHalted&) {
        // The core is being stopped on purpose: nothing failed.
    } catch (const std::exception& error) {
        logError("Proxy", "Speed test failed: " + describe(error));
    }
    if (tested) {
        try {
            const QList<api::ProxyGroup> groups = co_await client->getProxyGroups();
            for (const api::ProxyGroup& group : groups) {
                if (group.name != groupName)
                    continue;
                // A group with an empty `fixed` and no `now` has no node to show, so nothing is
                // posted for it.
                const bool hasNode = (group.fixed && !group.fixed->isEmpty()) || group.now;
                if (hasNode && bus)
                    bus->post(notification::proxyGroupSelectionChanged,
                              {{notification::key::groupName, groupName},
                               {notification::key::selectedNode, MenuItemFactory::selectionText(group)}});
                break;
            }
        } catch (const std::exception&) {
            // Logged by the client; the delays are posted already, and the selection just stays
            // as it was.
        }
    }
    // Also reached after the failures caught above, so a row that was told true doesn't stay in
    // its testing state.
    if (testing)
        testing(false);
}

} // namespace tarnwick::shell
