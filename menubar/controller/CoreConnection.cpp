// The connection to a started core: wait for its socket, check GET "/version", take over its
// mode and log level, announce it, and the subscription usage figures of the selected profile.
#include "common/async/DetachedTask.h"
#include "common/bus/DistributedNotifications.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/FreeMemory.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/LiveData.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/controller/ProxyRouting.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <utility>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

const QString kCoreConnectionCategory = QStringLiteral("Kernel");
// The socket is looked for every 100 ms for up to 5 s: a core that takes a while to read a
// large profile is met as soon as it listens, not up to half a second later.
constexpr auto kSocketPoll = std::chrono::milliseconds(100);
constexpr int kSocketWaits = 50;
constexpr int kVersionAttempts = 3;
// A check after a wake or a network change gives a socket that is being made again a second.
constexpr auto kVerifySocketWait = std::chrono::milliseconds(500);
constexpr int kVerifySocketWaits = 2;

} // namespace

void CoreSupervisor::applyVersionCheck(const VersionCheckOutcome& outcome) {
    if (outcome.version)
        publishVersion(outcome.version);
    publishStatus(outcome.status);
    if (outcome.enabled)
        publishEnabled(*outcome.enabled);
}

QCoro::Task<void> CoreSupervisor::verifyConnection() {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.apiClient();
    if (!client) {
        publishStatus(api::ConnectionStatus::disconnected());
        co_return;
    }
    const QString socketPath = env_.configuration().socketPath;
    for (int wait = 0; wait < kVerifySocketWaits && !QFileInfo::exists(socketPath); ++wait) {
        co_await env_.clock().sleepFor(kVerifySocketWait);
        if (!self)
            co_return;
    }
    std::optional<QString> version;
    std::exception_ptr failure;
    try {
        version = (co_await client->getVersion()).version;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        applyVersionCheck(versionCheckOutcome(version, failure));
}

void CoreSupervisor::noteStoppedForNetwork() {
    // What the user had on comes back with the network.
    restoreAfterStop_ = RestoreAfterStop{env_.state.systemProxy().systemProxyEnabled,
                                         env_.state.enhancedMode().enhancedModeEnabled};
    waitsForNetwork_ = true;
    ++networkLosses_;
    publishEnabled(false);
    publishStatus(api::ConnectionStatus::disconnected());
}

void CoreSupervisor::rememberForManualStop() {
    restoreAfterStop_ = RestoreAfterStop{env_.state.systemProxy().systemProxyEnabled,
                                         env_.state.enhancedMode().enhancedModeEnabled};
    waitsForNetwork_ = false;
}

RestoreAfterStop CoreSupervisor::takeForRestart() {
    waitsForNetwork_ = false;
    return std::exchange(restoreAfterStop_, RestoreAfterStop{});
}

QCoro::Task<void> CoreSupervisor::connectToCore() {
    const auto self = env_.guard(this);
    publishStatus(api::ConnectionStatus::connecting());
    const std::shared_ptr<api::ClashAPIClient> client = env_.apiClient();
    if (!client) {
        publishStatus(api::ConnectionStatus::disconnected());
        co_return;
    }
    const QString socketPath = env_.configuration().socketPath;
    for (int waits = 0; !QFileInfo::exists(socketPath) && waits < kSocketWaits; ++waits) {
        co_await env_.clock().sleepFor(kSocketPoll);
        if (!self)
            co_return;
    }
    if (!QFileInfo::exists(socketPath))
        logWarning(kCoreConnectionCategory, QStringLiteral("Socket not created after 5s"));

    std::optional<api::VersionResponse> answer;
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= kVersionAttempts && !answer; ++attempt) {
        try {
            answer = co_await client->getVersion();
        } catch (...) {
            lastError = std::current_exception();
        }
        if (!self)
            co_return;
        if (!answer && attempt < kVersionAttempts) {
            co_await env_.clock().sleepFor(1s);
            if (!self)
                co_return;
        }
    }
    if (!answer) {
        logError(kCoreConnectionCategory,
                 QStringLiteral("Connection failed: ") + errorTextualForm(lastError));
        applyVersionCheck(versionCheckOutcome(std::nullopt, lastError));
        co_return;
    }
    publishVersion(answer->version);

    try {
        const api::ClashConfig config = co_await client->getConfigs();
        if (self) {
            if (config.logLevel)
                publishLogLevel(*config.logLevel);
            // The mode it runs is the one mode, whatever was chosen before it started.
            if (config.mode)
                routing_.adoptProxyModeOfCore(proxyModeFromRawValue(*config.mode).value_or(ProxyMode::rule));
        }
    } catch (const std::exception&) {
        // The core's settings stay as they were shown.
    }
    if (!self)
        co_return;
    applyVersionCheck(versionCheckOutcome(answer->version, nullptr));
    env_.postDistributed(notification::kernelDidStart);
    // What the start reads once (the groups, the proxy list, the location rows) frees tens of
    // megabytes that the allocator would keep for good: handed back once, when it is done.
    api::returnFreeMemorySoon(api::kStartWorkSettles);

    // Not waited for: a statistics file another program holds must not hold the start.
    async::runDetached(startStatisticsServices(env_.readClient()), kCoreConnectionCategory,
                       QStringLiteral("Statistics start"), controller::errorTextualForm);
    co_await routing_.refreshSubscriptionTrafficInfo();
    if (self)
        scheduleSubscriptionUsageRefresh();
}

QCoro::Task<void> CoreSupervisor::startStatisticsServices(std::shared_ptr<api::ClashAPIClient> client) {
    const auto self = env_.guard(this);
    StatisticsServices& stats = env_.statistics();
    co_await stats.startTrafficStatistics(client);
    if (self && stats.hasStatisticsDatabase())
        co_await stats.startGeoLocation();
}

void CoreSupervisor::scheduleSubscriptionUsageRefresh() {
    async::runDetached(subscriptionUsageRefreshLater(env_.guard(this), &env_.clock(),
                                                     env_.services().subscriptionManager, env_.lifetime()),
                       kCoreConnectionCategory, QStringLiteral("Subscription usage refresh"),
                       controller::errorTextualForm);
}

QCoro::Task<void> CoreSupervisor::subscriptionUsageRefreshLater(PartGuard<CoreSupervisor> self,
                                                                async::Clock* clock,
                                                                profiles::SubscriptionManager* manager,
                                                                async::CancellationToken lifetime) {
    auto waiting = clock->sleepFor(3s, lifetime);
    co_await std::move(waiting);
    if (!self || lifetime.isCancelled())
        co_return;
    co_await manager->refreshAllTrafficInfo();
    if (self)
        async::runDetached(self->routing_.refreshSubscriptionTrafficInfo(), kCoreConnectionCategory,
                           QStringLiteral("Subscription traffic refresh"), controller::errorTextualForm);
}

} // namespace tarnwick::controller
