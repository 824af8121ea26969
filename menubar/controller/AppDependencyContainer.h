#pragma once
// The tray app's composition root: the socket path and secret of its own API clients, the proxy
// cache, and, each made once on first use, the API client, the proxy repository and the
// controller. Main thread only.

#include "menubar/api/CacheManager.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/ControllerServices.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tarnwick::controller {

class ClashController;

class AppDependencyContainer : public QObject {
    Q_OBJECT
public:
    // Makes the cache; everything else waits for its first use.
    AppDependencyContainer(QString socketPath, QString secret, ControllerServices services,
                           QObject* parent = nullptr);
    ~AppDependencyContainer() override;

    const QString& socketPath() const { return socketPath_; }
    const QString& secret() const { return secret_; }
    std::shared_ptr<api::CacheManager> cacheManager() const { return cacheManager_; }

    std::shared_ptr<api::ClashAPIClient> apiClient();
    std::shared_ptr<api::ProxyRepository> proxyRepository();
    // Builds the controller on the first call and points it back at this container.
    ClashController& clashController();

private:
    QString socketPath_;
    QString secret_;
    ControllerServices services_;
    std::shared_ptr<api::CacheManager> cacheManager_;
    std::shared_ptr<api::ClashAPIClient> apiClient_;
    std::shared_ptr<api::ProxyRepository> proxyRepository_;
    std::unique_ptr<ClashController> clashController_;
};

} // namespace tarnwick::controller
