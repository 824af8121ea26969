#pragma once
// Builds a controller over private services in a temporary folder: recording stand-ins for the
// shell, notifications and statistics, stores and watcher of its own, and fakecore as the user's
// core on request.

#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/controller/ClashController.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/ManagedConfig.h"
#include "menubar/profiles/ManagedSettingsSource.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "tests/support/TempDir.h"

#include <QDBusMessage>
#include <QNetworkAccessManager>
#include <QSettings>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::test {

class RecordingShell final : public controller::ControllerShell {
public:
    QCoro::Task<int> runAlert(controller::AlertContent alert) override;
    QCoro::Task<bool> openFile(QString path) override {
        openedFiles.append(path);
        co_return opens;
    }
    void terminate() override { ++terminations; }
    void rebuildMenu() override { ++menuRebuilds; }
    void withdrawAlerts(const QString& key) override;
    bool isQuitting() const override { return quitting; }

    // Answers, in order, for the alerts to come; -1 (closed) when none is left.
    QList<int> answers;
    // Runs while an alert is up, before it is answered (the user acting meanwhile).
    std::function<void(const controller::AlertContent&)> whileShown;
    QList<controller::AlertContent> alerts;
    // Alerts for which this is true stay on screen until answered here or withdrawn.
    std::function<bool(const controller::AlertContent&)> keepOpen;
    // Answers every alert still on screen; the number answered.
    int answerOpenAlerts(int answer);
    int openAlerts() const;
    QStringList withdrawnKeys;
    QStringList openedFiles;
    // Whether anything can open a file here.
    bool opens = true;
    // The app's quit has begun.
    bool quitting = false;
    int terminations = 0;
    int menuRebuilds = 0;

private:
    struct Shown {
        controller::AlertContent alert;
        std::optional<int> answer;
    };
    QList<std::shared_ptr<Shown>> open_;
};

class RecordingNotifications final : public controller::UserNotifications {
public:
    struct Sent {
        QString title;
        QString body;
        QString identifier;
    };
    QCoro::Task<void> send(QString title, QString body, QString identifier) override;
    QCoro::Task<void> notifyConfigReloaded() override;
    QCoro::Task<void> notifyConfigSwitched(QString profileName) override;
    QCoro::Task<void> notifyKernelCrashed() override;

    QList<Sent> sent;
    int reloaded = 0;
    QStringList switched;
    int crashed = 0;
};

// What a held statistics start waits for.
class StatisticsStartGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

class RecordingStatistics final : public controller::StatisticsServices {
public:
    QCoro::Task<void> startTrafficStatistics(std::shared_ptr<api::ClashAPIClient> apiClient) override;
    bool hasStatisticsDatabase() const override { return databaseOpen; }
    QCoro::Task<void> startGeoLocation() override;
    QCoro::Task<void> stopGeoLocation() override;
    QCoro::Task<void> stopTrafficStatistics() override;
    std::optional<api::ConnectionStats> recentConnectionStats() const override { return sampled; }

    bool databaseOpen = true;
    // Set: a start of the traffic statistics waits until releaseStart(), as the service's start
    // waits out another program's lock on its file.
    bool holdStart = false;
    void releaseStart() { Q_EMIT gate_.released(); }
    QStringList calls;
    std::optional<api::ConnectionStats> sampled; // none: no sampler runs
    // The client the sampler was last started with.
    std::shared_ptr<api::ClashAPIClient> client;

private:
    StatisticsStartGate gate_;
};

class NoNotices final : public profiles::SubscriptionNotices {
public:
    void subscriptionUpdateFailed(const QString&, const QString&) override {}
    void subscriptionCheckCompleted(int) override {}
};

// Points the app's folders into the temporary folder before anything reads them.
struct RedirectedFolders {
    RedirectedFolders() { tmp.redirectAppFolders(); }
    TempDir tmp;
};

class ControllerHarness : private RedirectedFolders {
public:
    // Null: the real clock.
    explicit ControllerHarness(async::Clock* clock = nullptr);
    ~ControllerHarness();

    TempDir& temp() { return tmp; }
    QString dataPath(const QString& relative) const;

    // Every service the controller needs; `validation` answers the configuration checks.
    controller::ControllerServices services();
    std::unique_ptr<controller::ClashController> makeController();

    // fakecore becomes "<data>/core/mihomo".
    void installFakeCore();
    void writeProfile(const QString& fileName, const QByteArray& yaml);
    // Stores a configuration that selects `fileName` (none: no selection) before the controller
    // is built.
    void storeSelection(std::optional<QString> fileName);
    // The starter profile installed with the app.
    void installStarterProfile(const QByteArray& yaml);

    async::Clock* clock;
    profiles::DataFolder folder;
    profiles::BundleResources resources;
    QSettings settings;
    bus::NotificationBus bus;
    bus::DistributedNotifications distributed;
    profiles::ClashConfigurationStore configurationStore{settings};
    AppSettingsStore appSettings;
    AdvanceSettingsStore advanceSettings;
    profiles::ConfigFileWatcher watcher;
    profiles::SubscriptionStore subscriptionStore;
    QNetworkAccessManager network;
    profiles::SubscriptionDownloader downloader;
    NoNotices notices;
    profiles::SubscriptionManager subscriptionManager;
    core::HelperManager helper;
    core::SudoCommandRunner sudo;
    // Made and stored in `settings` as the app does: a secret of this harness's own.
    profiles::RuntimeSecret secret{settings};
    profiles::StoreSettingsSource settingsSource{appSettings, advanceSettings};
    profiles::ManagedConfigRegistry registry{settingsSource, secret};
    profiles::RuntimeConfigGenerator generator;

    RecordingShell shell;
    RecordingNotifications notifications;
    RecordingStatistics statistics;
    // Paths given to the configuration check, and its answer (none: valid).
    QStringList validatedPaths;
    std::function<std::optional<QString>(const QString&)> validation;
    // Replaces the socket trust check when set.
    controller::CoreSocketTrust socketTrust;
    // Replaces the checked runtime folder's socket when set.
    controller::CoreSocketLocation coreSocketPath;
    // Replaces the generator when set.
    controller::RuntimeConfigMaker runtimeConfigMaker;
};

// The distributed notifications this process posts on the session bus, by name (other test
// programs share the bus: their posts are left out).
// The core's run state set as its supervisor sets it, for tests of what follows a change of it
// (the menu, the dashboard's list, the settings window), without a core to bring it about.
struct CoreRunStateSeam {
    static void publishStatus(controller::CoreSupervisor& core, const api::ConnectionStatus& status) {
        core.publishStatus(status);
    }
    static void publishEnabled(controller::CoreSupervisor& core, bool enabled) {
        core.publishEnabled(enabled);
    }
};

// The saved settings and stored configuration set as the app starts with them, for tests of what
// follows them, without restarting the controller.
struct SavedStateSeam {
    static void publishSystemProxy(controller::SystemProxyControl& control, const AppSettings& settings) {
        control.publishSaved(settings);
    }
    static void publishConfiguration(controller::ProfileSync& profiles,
                                     const profiles::ClashConfiguration& configuration) {
        profiles.publishConfiguration(configuration);
    }
};

class OwnBusPosts : public QObject {
    Q_OBJECT
public:
    OwnBusPosts();
    int count(const QString& name) const { return int(names.count(name)); }
    QStringList names;

private Q_SLOTS:
    void onPost(const QDBusMessage& message);
};

// Spins the event loop until `done` or the limit; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the task to its end, moving `clock` on by `step` whenever the task has been quiet for a
// moment; rethrows its exception. Fails the test when it takes more than 100 steps.
void runWithClock(QCoro::Task<void> task, async::ManualClock& clock,
                  std::chrono::milliseconds step = std::chrono::milliseconds(500));

// Counts the announced changes of published fields, as a view following them hears them.
class ChangeCount : public QObject {
public:
    template <typename Group, typename... T>
    explicit ChangeCount(const controller::PublishedState& state, T Group::*... fields) {
        state.onChange(
            this, [this] { ++count_; }, fields...);
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

} // namespace tarnwick::test
