#pragma once
// The controller's operations over fakes of the controller's parts, in a temporary data folder: a fake helper
// on a test socket, a fake gsettings as the desktop's proxy tool, settings files, the profile
// watcher, a subscription manager over a local HTTP server, recorded notifications and a manual
// clock.

#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/controller/operations/OperationNotices.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/subscriptions/SubscriptionNotices.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "tests/menubar/controller/operations/FakeParts.h"
#include "tests/menubar/controller/operations/OperationFakes.h"
#include "tests/menubar/core/FakeHelperServer.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalBlocker>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

void PrintTo(const QString& text, std::ostream* os);

namespace tarnwick::test {

class QuietSubscriptionNotices final : public profiles::SubscriptionNotices {
public:
    void subscriptionUpdateFailed(const QString&, const QString&) override {}
    void subscriptionCheckCompleted(int) override {}
};

class OperationsTest : public ::testing::Test {
protected:
    OperationsTest();
    ~OperationsTest() override;

    // The helper's requests as objects, and those of one command.
    QList<QJsonObject> helperRequests() const { return helperServer.requestObjects(); }
    QList<QJsonObject> helperRequests(const QString& command) const;
    // The helper answers each command with this object (default: success with a message).
    void setHelperReply(const QString& command, const QJsonObject& reply);
    // Called with every request the helper gets, before it answers (on the helper's thread).
    void onHelperRequest(std::function<void(const QJsonObject&)> effect);

    // The saved app settings as the file holds them now.
    AppSettings savedSettings() const;
    void writeProfile(const QString& name, const QByteArray& text = "mixed-port: 7890\n");

    // Sets a field of the published state as it stood before the test, announcing nothing.
    template <typename Group, typename T> void given(T Group::*field, std::type_identity_t<T> value) {
        const QSignalBlocker quiet(&published);
        writer(static_cast<Group*>(nullptr)).set(field, std::move(value));
    }
    // The published configuration, after `change` edited a copy of it (announcing nothing).
    void givenConfiguration(const std::function<void(profiles::ClashConfiguration&)>& change);
    const profiles::ClashConfiguration& config() const { return published.profile().configuration; }
    const controller::SystemProxyState& proxyState() const { return published.systemProxy(); }
    const controller::EnhancedModeState& enhancedState() const { return published.enhancedMode(); }
    const controller::CoreRunState& coreState() const { return published.core(); }
    int count(const QString& event) const { return events.count(event); }
    // The fakes and the state as the operations take them.
    controller::OperationParts parts();

    TempDir tmp;
    profiles::DataFolder folder{tmp.filePath("data")};
    FakeHelperServer helperServer{tmp.filePath("helper.sock")};
    core::HelperManager helper{tmp.filePath("helper-bin"), tmp.filePath("helper.sock"),
                               std::chrono::seconds(5)};
    FakeGsettings gsettings{tmp.filePath("tools")};
    platform::GnomeProxyBackend proxyBackend{gsettings.path()};
    AppSettingsStore appSettings{tmp.filePath("data"), [](const QString&) {}};
    AdvanceSettingsStore advanceSettings{tmp.filePath("data"), [](const QString&) {}};
    async::ManualClock clock;
    profiles::ConfigFileWatcher watcher{clock};
    profiles::SubscriptionStore subscriptionStore{folder};
    LocalHttpServer http;
    QNetworkAccessManager network;
    profiles::SubscriptionDownloader downloader{
        subscriptionStore, [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        network, "1.0"};
    bus::NotificationBus bus;
    QuietSubscriptionNotices subscriptionNotices;
    profiles::SubscriptionManager subscriptionManager{subscriptionStore, downloader, bus, subscriptionNotices,
                                                      clock};
    RecordingOperationNotices notices;
    PrivateSessionBus sessionBus;
    bus::DistributedNotifications distributed{sessionBus.connection()};
    std::optional<QString> validationError; // the core's verdict on the runtime configuration
    QStringList validatedPaths;
    // What the operations read and write; the test keeps a copy of each group's writer for the
    // state it starts from.
    controller::PublishedState published;
    controller::StateWriter<controller::CoreRunState> coreWriter{published.claim<controller::CoreRunState>()};
    controller::StateWriter<controller::ProfileState> profileWriter{
        published.claim<controller::ProfileState>()};
    controller::StateWriter<controller::SystemProxyState> systemProxyWriter{
        published.claim<controller::SystemProxyState>()};
    controller::StateWriter<controller::EnhancedModeState> enhancedModeWriter{
        published.claim<controller::EnhancedModeState>()};
    // Every call of the fakes, in order.
    QStringList events;
    // Each system proxy state published (not the state a test starts from).
    QList<bool> systemProxyHistory;
    EnhancedModeSettings enhancedModeSettings;
    FakeCore fakeCore{coreWriter, events, published};
    FakeProfiles fakeProfiles{profileWriter, events};
    FakeHelperStatus fakeHelper{events};
    FakeSubscriptionFigures fakeSubscriptionFigures{events};
    FakeCoreProxyMode fakeProxyMode{events};
    FakeMenuShell fakeShell{events};
    QString savedDnsPath = tmp.filePath("state/saved_dns.json");
    std::unique_ptr<controller::ControllerOperations> ops;
    LogCapture log;

private:
    controller::StateWriter<controller::CoreRunState>& writer(controller::CoreRunState*) {
        return coreWriter;
    }
    controller::StateWriter<controller::ProfileState>& writer(controller::ProfileState*) {
        return profileWriter;
    }
    controller::StateWriter<controller::SystemProxyState>& writer(controller::SystemProxyState*) {
        return systemProxyWriter;
    }
    controller::StateWriter<controller::EnhancedModeState>& writer(controller::EnhancedModeState*) {
        return enhancedModeWriter;
    }

    QHash<QString, QJsonObject> replies_;
    std::function<void(const QJsonObject&)> helperEffect_;
    std::shared_ptr<std::mutex> repliesMutex_ = std::make_shared<std::mutex>();
};

// Spins the event loop until `done` holds; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Moves the clock on in steps until `done` holds (work in between runs on the event loop).
bool advanceUntil(async::ManualClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds step = std::chrono::milliseconds(100),
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace tarnwick::test
