// The connection to a started core: wait for its socket, check GET "/version", take over its
// mode and log level, announce it, and the subscription usage figures of the selected profile.
#include "common/bus/DistributedNotifications.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/FreeMemory.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/services/Logger.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

const QString kKernelConnectionCategory = QStringLiteral("Kernel");
// The socket is looked for every 100 ms for up to 5 s: a core that takes a while to read a
// large profile is met as soon as it listens, not up to half a second later.
constexpr auto kSocketPoll = std::chrono::milliseconds(100);
// 50 waits of 100 ms make the 5 s that the warning in connectToKernel names, so the three change
// together.
constexpr int kSocketWaits = 50;
// The 1 s pause comes only between attempts, so three failures cost 2 s of pauses plus the
// requests' own time.
constexpr int kVersionAttempts = 3;

} // namespace

// A version check without an answer ends the connection early with a failure status; a failed
// configuration read does not. The controller may be destroyed during a wait, so `self` is tested
// after each co_await before a member is touched.
QCoro::Task<void> ClashController::connectToKernel() {
    const QPointer<ClashController> self(this);
    publish(connectionStatus_, api::ConnectionStatus::connecting(),
            &ClashController::connectionStatusChanged);
    // This copy keeps the client alive through the waits below, even if the controller takes
    // another one meanwhile.
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client) {
        publish(connectionStatus_, api::ConnectionStatus::disconnected(),
                &ClashController::connectionStatusChanged);
        co_return;
    }
    const QString socketPath = configuration_.socketPath;
    // The file is tested before each wait, so a socket that is already there costs no delay.
    for (int waits = 0; !QFileInfo::exists(socketPath) && waits < kSocketWaits; ++waits) {
        co_await clock_.sleepFor(kSocketPoll);
        if (!self)
            co_return;
    }
    // A missing socket is only logged: the version check still runs, and its result decides the
    // published status.
    if (!QFileInfo::exists(socketPath))
        logWarning(kKernelConnectionCategory, QStringLiteral("Socket not created after 5s"));

    std::optional<api::VersionResponse> answer;
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= kVersionAttempts && !answer; ++attempt) {
        try {
            const QByteArray body =
                co_await client->request(QStringLiteral("GET"), QStringLiteral("/version"));
            answer = api::VersionResponse::fromJson(body);
        } catch (...) {
            // Kept for use after the loop. A handler cannot contain co_await, so the pause before
            // the next attempt has to stand outside it. A body that fromJson rejects by throwing
            // counts as a failed attempt too.
            lastError = std::current_exception();
        }
        if (!self)
            co_return;
        if (!answer && attempt < kVersionAttempts) {
            co_await clock_.sleepFor(1s);
            if (!self)
                co_return;
        }
    }
    if (!answer) {
        logError(kKernelConnectionCategory,
                 QStringLiteral("Connection failed: ") + errorTextualForm(lastError));
        // Rethrown only to sort the last failure by its type; nothing leaves this block.
        try {
            std::rethrow_exception(lastError);
        } catch (const api::ClashAPIError& error) {
            using Case = api::ClashAPIError::Case;
            // For these two cases the core is also published as not enabled. Another case, such as
            // httpError(502), publishes the error's text and leaves kernelEnabled_ as it was.
            if (error.errorCase() == Case::socketError || error.errorCase() == Case::connectionFailed) {
                publish(connectionStatus_, api::ConnectionStatus::disconnected(),
                        &ClashController::connectionStatusChanged);
                publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
            } else {
                publish(connectionStatus_, api::ConnectionStatus::error(error.text()),
                        &ClashController::connectionStatusChanged);
            }
        } catch (...) {
            publish(connectionStatus_, api::ConnectionStatus::disconnected(),
                    &ClashController::connectionStatusChanged);
        }
        co_return;
    }
    publish(version_, std::optional<QString>(answer->version), &ClashController::versionChanged);

    try {
        const api::ClashConfig config = co_await client->getConfigs();
        if (self) {
            if (config.logLevel)
                publish(kernelLogLevel_, *config.logLevel, &ClashController::kernelLogLevelChanged);
            // A mode that proxyModeFromRawValue does not know becomes rule; an absent mode leaves
            // the shown one alone.
            if (config.mode)
                publish(proxyMode_, proxyModeFromRawValue(*config.mode).value_or(ProxyMode::rule),
                        &ClashController::proxyModeChanged);
        }
    } catch (const std::exception&) {
        // The core's settings stay as they were shown.
    }
    if (!self)
        co_return;
    // Published after the mode and log level, so whoever reacts to the connected status already
    // finds the values just read from this core.
    publish(connectionStatus_, api::ConnectionStatus::connected(), &ClashController::connectionStatusChanged);
    publish(kernelEnabled_, true, &ClashController::kernelEnabledChanged);
    postDistributed(notification::kernelDidStart);
    // What the start reads once (the groups, the proxy list, the location rows) frees tens of
    // megabytes that the allocator would keep for good: handed back once, when it is done.
    api::returnFreeMemorySoon(api::kStartWorkSettles);

    co_await startStatisticsServices(client);
    if (!self)
        co_return;
    co_await refreshSubscriptionTrafficInfo();
    if (self)
        scheduleSubscriptionUsageRefresh();
}

// The client comes by value so that the coroutine frame owns a share of it while suspended. The
// database is asked about only after the traffic statistics have started, and `self` is tested
// first so that `stats` is not touched once the controller is gone.
QCoro::Task<void> ClashController::startStatisticsServices(std::shared_ptr<api::ClashAPIClient> client) {
    const QPointer<ClashController> self(this);
    StatisticsServices& stats = statistics();
    co_await stats.startTrafficStatistics(client);
    if (self && stats.hasStatisticsDatabase())
        co_await stats.startGeoLocation();
}

// Takes the figures from the stored subscription if it has them, else from the core's proxy
// providers. While the controller lives, each way out publishes a list, empty when there are no
// figures, so those of an earlier profile do not stay on show.
QCoro::Task<void> ClashController::refreshSubscriptionTrafficInfo() {
    const QPointer<ClashController> self(this);
    using List = QList<api::ProviderSubscriptionInfo>;
    if (!configuration_.selectedConfigName) {
        publish(subscriptionTrafficInfoList_, List(), &ClashController::subscriptionTrafficInfoListChanged);
        co_return;
    }
    const profiles::ProfileSource source = configuration_.sourceOf(*configuration_.selectedConfigName);
    // A subscription without stored figures goes on to the core's providers, as does a profile
    // with no subscription id.
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        if (const profiles::SubscriptionInfo* info = services_.subscriptionStore->find(*id);
            info && info->trafficInfo) {
            publish(subscriptionTrafficInfoList_, List{*info->trafficInfo},
                    &ClashController::subscriptionTrafficInfoListChanged);
            co_return;
        }
    }
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client) {
        publish(subscriptionTrafficInfoList_, List(), &ClashController::subscriptionTrafficInfoListChanged);
        co_return;
    }
    if (syncedProfileDeclaresProviders_ == false) {
        // The profile the core runs has no proxy providers, so none has figures: a heavy
        // profile's provider reply (every group listed with all its nodes) is not worth asking.
        publish(subscriptionTrafficInfoList_, List(), &ClashController::subscriptionTrafficInfoListChanged);
        co_return;
    }
    List providers;
    bool fetched = false;
    try {
        providers = co_await client->getProxyProviders();
        fetched = true;
    } catch (const std::exception&) {
        // No figures from the core: the list empties below.
    }
    if (!self)
        co_return;
    if (!fetched) {
        publish(subscriptionTrafficInfoList_, List(), &ClashController::subscriptionTrafficInfoListChanged);
        co_return;
    }
    // Without a known order the core's own stays. A provider whose name is not in the map gets
    // INT_MAX and goes last, and the stable sort keeps such providers in reply order: with A at 0
    // and B at 1, a reply of C, B, A becomes A, B, C.
    if (!proxyProviderOrder_.isEmpty()) {
        const QHash<QString, int> order = proxyProviderOrder_;
        std::stable_sort(
            providers.begin(), providers.end(),
            [&order](const api::ProviderSubscriptionInfo& a, const api::ProviderSubscriptionInfo& b) {
                return order.value(a.providerName.value_or(QString()), INT_MAX) <
                       order.value(b.providerName.value_or(QString()), INT_MAX);
            });
    }
    publish(subscriptionTrafficInfoList_, providers, &ClashController::subscriptionTrafficInfoListChanged);
}

// Detached, so the connection ends without waiting for the refresh. The coroutine is static and
// gets a guarded pointer, so it does not depend on `this` staying valid during its wait.
void ClashController::scheduleSubscriptionUsageRefresh() {
    detach(subscriptionUsageRefreshLater(QPointer<ClashController>(this), &clock_,
                                         services_.subscriptionManager, lifetime_));
}

QCoro::Task<void> ClashController::subscriptionUsageRefreshLater(QPointer<ClashController> self,
                                                                 async::Clock* clock,
                                                                 profiles::SubscriptionManager* manager,
                                                                 async::CancellationToken lifetime) {
    auto waiting = clock->sleepFor(3s, lifetime);
    co_await std::move(waiting);
    // The manager is used only when the controller still lives and its lifetime was not cancelled
    // during the 3 s.
    if (!self || lifetime.isCancelled())
        co_return;
    co_await manager->refreshAllTrafficInfo();
    // Publishes the list again, since the one shown at connection was built before this refresh of
    // the subscriptions' figures.
    if (self)
        detach(self->refreshSubscriptionTrafficInfo());
}

} // namespace tarnwick::controller
