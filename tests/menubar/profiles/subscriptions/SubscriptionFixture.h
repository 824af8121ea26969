/*
 * Wires a store, downloader and manager together for tests, while the HTTP server, the core
 * verdict, the notices and the clock stay in the test's hands. A test sets an answer and stores
 * records, runs a task to its end, then looks at the store, the files and the recorded posts and
 * notices. The downloader calls back into the fixture to validate a profile, and a test can act at
 * that moment through duringValidation. Later members are built from earlier ones, so their
 * declaration order matters.
 */
#pragma once
// A subscription store in a temporary data folder, a local HTTP server, a recorded core verdict
// and the downloader and manager over them.

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/subscriptions/SubscriptionNotices.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarnwick::test {

constexpr const char* kProfileYaml = "mixed-port: 7890\n"
                                     "proxies:\n"
                                     "  - {name: hk-01, type: ss, server: hk.example, port: 8388, cipher: "
                                     "aes-128-gcm, password: x}\n"
                                     "rules:\n"
                                     "  - MATCH,hk-01\n";

// The lists keep the calls in order, so a check that reported nothing leaves completions empty
// instead of holding a zero.
class RecordingNotices final : public profiles::SubscriptionNotices {
public:
    void subscriptionUpdateFailed(const QString& name, const QString& errorText) override {
        failures.append({name, errorText});
    }
    void subscriptionCheckCompleted(int count) override { completions.append(count); }

    QList<QPair<QString, QString>> failures;
    QList<int> completions;
};

class SubscriptionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        QObject::connect(&bus, &bus::NotificationBus::posted, &bus,
                         [this](const QString& name, const QVariantMap& info) {
                             posts.append({name, info});
                         });
    }

    profiles::ProfileValidation validation() {
        return [this](QString path) { return recordValidation(this, std::move(path)); };
    }

    // The static coroutine gets the fixture as a parameter, which is kept in the coroutine frame.
    // A lambda that was itself a coroutine would reach its captures through the closure object,
    // which may be gone when it resumes.
    static QCoro::Task<std::optional<QString>> recordValidation(SubscriptionFixture* self, QString path) {
        self->validatedContents.append(TempDir::readFile(path));
        if (self->duringValidation)
            self->duringValidation();
        // Read after the hook, so duringValidation can still change the verdict; an empty value
        // accepts the profile.
        co_return self->coreRefusal;
    }

    // A stored subscription with an existing profile file.
    profiles::SubscriptionInfo storeRecord(const QString& name, const QString& url, double interval = 3600,
                                           const QByteArray& profile = "old: true\n") {
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = name;
        info.url = url;
        info.updateInterval = interval;
        info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
        TempDir::writeFile(profilePath(info), profile);
        // Goes into the list in memory only; nothing is saved here. With no lastUpdated and an
        // interval above zero, the record is due at once.
        store.subscriptions().append(info);
        return info;
    }

    QString profilePath(const profiles::SubscriptionInfo& info) const {
        return folder.profilesDirectory() + "/" + info.profileFileName;
    }
    // Every entry of "profiles", hidden ones included.
    QStringList profileFolderEntries() const {
        return QDir(folder.profilesDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The error a task ends with, or nullopt when it succeeds.
    template <typename T> std::optional<profiles::SubscriptionError> errorOf(QCoro::Task<T> task) {
        // Other exception types pass through to the test, and on success the task's result is
        // dropped.
        try {
            runTask(std::move(task), std::chrono::seconds(20));
        } catch (const profiles::SubscriptionError& error) {
            return error;
        }
        return std::nullopt;
    }

    TempDir temp;
    profiles::DataFolder folder{temp.filePath("data")};
    profiles::SubscriptionStore store{folder};
    LocalHttpServer server;
    QNetworkAccessManager network;
    std::optional<QString> coreRefusal;
    std::function<void()> duringValidation;
    QList<QByteArray> validatedContents;
    // validation() runs while the fixture is still under construction. It only captures this, and
    // the members read later by the callback are declared above.
    profiles::SubscriptionDownloader downloader{store, validation(), network, "2.3.4"};
    bus::NotificationBus bus;
    QList<QPair<QString, QVariantMap>> posts;
    RecordingNotices notices;
    async::ManualClock clock;
    profiles::SubscriptionManager manager{store, downloader, bus, notices, clock};
};

} // namespace tarnwick::test
