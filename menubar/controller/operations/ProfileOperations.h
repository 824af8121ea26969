#pragma once
// The controller's profile and subscription operations for the menu, the dialogs and the
// dashboard: list, import, delete and rename profiles; add, update and delete subscriptions;
// and the reaction to an updated subscription. Each keeps the files in "profiles", the
// subscription list and the stored configuration in step. Main thread only.

#include "common/async/SerialWorker.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/OperationNotices.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/controller/operations/ProfileSwitcher.h"
#include "menubar/controller/operations/SubscriptionFigures.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace tarnwick::profiles {
class ConfigFileWatcher;
class SubscriptionManager;
class SubscriptionStore;
} // namespace tarnwick::profiles

namespace tarnwick::controller {

class ProfileSwitcher;

class ProfileOperations : public QObject {
    Q_OBJECT
public:
    static QString selectedSubscriptionError();

    struct Services {
        profiles::DataFolder folder;
        profiles::ConfigFileWatcher& watcher;
        profiles::SubscriptionManager& subscriptionManager;
        profiles::SubscriptionStore& subscriptionStore;
        OperationNotices& notifications;
        ProfileSwitcher& profileSwitcher;
        // The core's check of a profile before it is imported; empty: none.
        ConfigCheck validateConfig;
        const PublishedState& published;
        CoreRunControl& core;
        CoreAlerts& alerts;
        ProfileSelection& profiles;
        SubscriptionFigures& subscriptionFigures;
        ControllerShell& shell;
    };

    explicit ProfileOperations(Services services, QObject* parent = nullptr);

    // The profile files of "profiles" with their display names and sources.
    QList<profiles::ConfigItem> availableConfigs() const;
    // Copies a regular file into "profiles" (under `targetFileName` or its own name), marks it
    // local and switches to it. A file already in place is not copied again.
    // The file is read and written on a worker thread. False when the core refused the profile
    // (its alert has told the user); throws ProfileError when it could not be imported.
    QCoro::Task<bool> importConfig(QString sourcePath, std::optional<QString> targetFileName);
    // The selected profile cannot be deleted; a subscription's profile takes its record along.
    // Throws ProfileError, already logged, saying why nothing was deleted.
    void deleteConfig(const QString& fileName);
    // False when the names are the same; throws ProfileError, already logged, when refused.
    bool renameConfig(const QString& oldFileName, const QString& newFileName);

    // Downloads and stores the subscription, then switches to it unless another profile was chosen
    // while it downloaded (the later choice stands); true when it was selected. Throws the
    // manager's error.
    QCoro::Task<bool> addSubscription(QString url, QString name, double updateInterval);
    // Throws SubscriptionError; restarts a running core when the selected profile was updated.
    QCoro::Task<void> updateSubscription(QUuid id);
    // Throws SubscriptionError, also for the selected subscription.
    void deleteSubscription(const QUuid& id);

    // The reaction to "subscriptionDidUpdate" (user info "profileFileName"), in a task.
    void handleSubscriptionDidUpdate(const QVariantMap& userInfo);
    QCoro::Task<void> reactToSubscriptionUpdate(std::optional<QString> profileFileName);

private:
    // Saves the configuration and rebuilds the clients, after `change` edited a copy of it.
    template <typename Change> void changeConfiguration(Change change) {
        profiles::ClashConfiguration configuration = services_.published.profile().configuration;
        change(configuration);
        services_.profiles.storeConfiguration(std::move(configuration));
    }
    void queueMenuRebuild();

    Services services_;
    async::SerialWorker fileWorker_{QStringLiteral("ProfileImport")};
};

} // namespace tarnwick::controller
