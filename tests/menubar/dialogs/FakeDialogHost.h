/*
 * Answers the dialogs' requests from public fields that a test sets beforehand. The coroutine
 * methods first add a line to `calls` and only then look at the failure fields, so a request that
 * fails is still on record.
 */
#pragma once
// The controller as the dialogs see it, over a temporary data folder; records what they ask.

#include "menubar/dialogs/DialogHost.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/rules/TemporaryRuleManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tarnwick::test {

class FakeDialogHost final : public dialogs::DialogHost {
public:
    explicit FakeDialogHost(const QString& dataRoot)
        : folder(dataRoot)
        , store(folder) {}

    // Returned by value: a dialog sees a later change to `config` only by asking again.
    profiles::ClashConfiguration configuration() const override { return config; }
    QList<api::ProxyGroup> proxyGroups() const override { return groups; }
    QCoro::Task<bool> syncSelectedProfile(bool force) override {
        calls.append(force ? "sync(force)" : "sync");
        co_return true;
    }
    bool hasApiClient() const override { return apiClient; }
    QCoro::Task<void> reloadConfig(QString path) override {
        calls.append("reload " + path);
        // Thrown inside the coroutine, so the caller meets the error where it awaits the task, not
        // at the call.
        if (reloadFailure)
            throw std::runtime_error(reloadFailure->toStdString());
        co_return;
    }
    profiles::ConfigFileWatcher& configWatcher() override { return watcher; }
    profiles::TemporaryRuleManager& temporaryRules() override { return rules; }
    QCoro::Task<bool> addSubscription(QString name, QString url, double interval) override {
        // The interval is written in its short form: name `n`, address `u` and 24.0 give `add n u
        // 24`.
        calls.append(QString("add %1 %2 %3").arg(name, url).arg(interval));
        if (addFailure)
            throw std::runtime_error(addFailure->toStdString());
        co_return addSelects;
    }
    profiles::SubscriptionStore& subscriptionStore() override { return store; }
    profiles::DataFolder dataFolder() const override { return folder; }

    profiles::DataFolder folder;
    profiles::SubscriptionStore store;
    profiles::ConfigFileWatcher watcher;
    profiles::TemporaryRuleManager rules;
    profiles::ClashConfiguration config;
    // What an added subscription answers: selected, or only added (another profile was chosen).
    bool addSelects = true;
    QList<api::ProxyGroup> groups;
    bool apiClient = true;
    std::optional<QString> reloadFailure;
    std::optional<QString> addFailure;
    QStringList calls;
};

} // namespace tarnwick::test
