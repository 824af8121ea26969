/*
 * Builds the tray's API objects lazily: a getter makes its object when the member is still null,
 * keeps it there and returns the same one from then on. Asking for the repository also makes the
 * client if needed, so the getters can be called in any order.
 */
#include "menubar/controller/AppDependencyContainer.h"

#include "menubar/controller/ClashController.h"

namespace tarnwick::controller {

AppDependencyContainer::AppDependencyContainer(QString socketPath, QString secret,
                                               ControllerServices services, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
    , secret_(std::move(secret))
    , services_(std::move(services))
    , cacheManager_(std::make_shared<api::CacheManager>(services_.clock ? *services_.clock
                                                                        : async::SystemClock::instance())) {}

// Defined here rather than in the header because the header only declares ClashController;
// destroying the unique_ptr to it needs the full type.
AppDependencyContainer::~AppDependencyContainer() = default;

std::shared_ptr<api::ClashAPIClient> AppDependencyContainer::apiClient() {
    if (!apiClient_)
        apiClient_ = std::make_shared<api::ClashAPIClient>(api::trayClientSettings(socketPath_, secret_));
    return apiClient_;
}

std::shared_ptr<api::ProxyRepository> AppDependencyContainer::proxyRepository() {
    if (!proxyRepository_)
        proxyRepository_ = std::make_shared<api::ProxyRepository>(apiClient(), cacheManager_);
    return proxyRepository_;
}

ClashController& AppDependencyContainer::clashController() {
    if (!clashController_) {
        clashController_ = std::make_unique<ClashController>(services_);
        clashController_->setDependencyContainer(this);
    }
    return *clashController_;
}

} // namespace tarnwick::controller

#include "moc_AppDependencyContainer.cpp"
