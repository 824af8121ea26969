/*
 * Carries out the profile and subscription operations. Most of them check the request, change the
 * file or the subscription first, and only then edit a copy of the published configuration and
 * store it, so a failed step leaves the stored configuration as it was. Importing and adding end
 * by handing the file name to the profile switcher, while updates of the selected profile end in a
 * core restart. The coroutines hold a QPointer to the object and test it after a wait before they
 * touch members again, because the object may be destroyed while they are suspended.
 */
#include "menubar/controller/operations/ProfileOperations.h"
#include "common/profiles/ImportedProfileName.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/operations/ProfileFileName.h"
#include "menubar/controller/operations/ProfileImport.h"
#include "menubar/controller/operations/ProfileSwitcher.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace tarnwick::controller {

namespace {

const QString kProfileOperationsCategory = QStringLiteral("Config");

QString describeException(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Returns a copy, not a reference into the store: updateSubscription uses it across waits, and
// deleteSubscription still needs its file name after the record was removed.
std::optional<profiles::SubscriptionInfo> findSubscription(const profiles::SubscriptionStore& store,
                                                           const QUuid& id) {
    for (const profiles::SubscriptionInfo& info : store.subscriptions()) {
        if (info.id == id)
            return info;
    }
    return std::nullopt;
}

// Takes its arguments by value so that they live in the coroutine's own frame, independent of the
// caller's. If the object is already gone, the task ends without doing anything.
QCoro::Task<void> reactLater(QPointer<ProfileOperations> self, std::optional<QString> profileFileName) {
    if (self)
        co_await self->reactToSubscriptionUpdate(profileFileName);
}

} // namespace

// Apart from the folder and the check function, the services are held as references, so the
// objects behind them must outlive this one.
ProfileOperations::ProfileOperations(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

QList<profiles::ConfigItem> ProfileOperations::availableConfigs() const {
    // Taken once before the loop, so the sources of all items come from the same configuration.
    const profiles::ClashConfiguration configuration = services_.published.profile().configuration;
    QList<profiles::ConfigItem> items;
    for (const QString& name : services_.folder.listProfileFiles())
        items.append({name, services_.profiles.profileDisplayName(name), name, configuration.sourceOf(name)});
    return items;
}

QCoro::Task<bool> ProfileOperations::importConfig(QString sourcePath, std::optional<QString> targetFileName) {
    const QPointer<ProfileOperations> self(this);
    // "Office.YAML" is kept as "Office.yaml": profiles are found by their lower-case extension.
    const QString fileName =
        targetFileName ? *targetFileName : profiles::importedProfileName(QFileInfo(sourcePath).fileName());
    // An explicit target name is checked just like a derived one, before it is turned into a path.
    requireProfileFileName(fileName, QStringLiteral("Import"));
    const QString folder = services_.folder.profilesDirectory();
    // Tested before the core's check, so a missing folder is reported without running that check
    // or reading the source.
    if (!QFileInfo(folder).isDir()) {
        logError(kProfileOperationsCategory, QStringLiteral("Import failed: cannot create ") + folder);
        throw profiles::ProfileError::refused(
            ErrorCategory::Io, i18n::phrase(QStringLiteral("config.import.no_folder"), {folder}));
    }
    const QString target = services_.folder.profilePath(fileName);
    // A profile the core refuses is not taken in: nothing is copied or selected, and the profile
    // in use keeps running.
    if (services_.validateConfig) {
        // The core checks the source where it lies, before a copy exists, so a refusal leaves
        // nothing to clean up in the profiles folder.
        const std::optional<QString> refusal = co_await services_.validateConfig(sourcePath);
        if (!self)
            co_return false;
        if (refusal) {
            logError(kProfileOperationsCategory,
                     QStringLiteral("Import refused: ") + fileName + QStringLiteral(": ") + *refusal);
            co_await services_.alerts.showConfigErrorAlert(
                i18n::localized(QStringLiteral("config.import.refused")).arg(fileName, *refusal), sourcePath);
            co_return false;
        }
    }
    // Up to 32 MiB read and written on the worker, not on the main thread.
    std::exception_ptr failure;
    try {
        const std::optional<QByteArray> bytes =
            co_await fileWorker_.run(&readProfileForCopy, sourcePath, target);
        // No bytes means that the source already is the target. The copy is skipped, but the steps
        // after this block still mark the profile as local and switch to it.
        if (self && bytes) {
            // The watcher must not take the app's own write for an outside edit.
            services_.watcher.pauseTemporarily(target);
            const std::optional<QString> kept = co_await fileWorker_.run(&writeCopiedProfile, target, *bytes);
            if (kept)
                logInfo(kProfileOperationsCategory, QStringLiteral("Import replaced ") + fileName +
                                                        QStringLiteral(", the old file kept as ") +
                                                        QFileInfo(*kept).fileName());
        } else if (self) {
            logDebug(kProfileOperationsCategory, QStringLiteral("Import: already in profiles: ") + fileName);
        }
    } catch (const Error&) {
        // Kept for later instead of handled here, so that the object's existence is tested first:
        // the log entry and the error are only produced while it is still there.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        // Rethrown only to get the typed error back from the exception pointer, for its log text
        // and as the cause of the error the caller receives.
        try {
            std::rethrow_exception(failure);
        } catch (const Error& e) {
            logError(kProfileOperationsCategory,
                     QStringLiteral("Import failed: ") + QString::fromStdString(e.logText()));
            throw profiles::ProfileError::causedBy(QStringLiteral("config.import.failed"), fileName, e);
        }
    }
    // Stored before the switch below, so the published configuration already knows the profile's
    // source when the switch begins.
    changeConfiguration([&](profiles::ClashConfiguration& c) {
        c.profileSources.insert(fileName, profiles::ProfileSource::local());
    });
    services_.profileSwitcher.switchConfig(fileName);
    co_return true;
}

// Refuses the profile in use, then goes by the source: a local file is removed here, a
// subscription through its manager. In both cases the configuration is edited only after the
// removal succeeded.
void ProfileOperations::deleteConfig(const QString& fileName) {
    requireProfileFileName(fileName, QStringLiteral("Delete"));
    if (services_.published.profile().configuration.selectedConfigName == fileName) {
        logWarning(kProfileOperationsCategory,
                   QStringLiteral("Delete refused, the profile in use: ") + fileName);
        throw profiles::ProfileError::refused(
            ErrorCategory::BadInput, i18n::phrase(QStringLiteral("config.delete.selected"), {fileName}));
    }
    const profiles::ProfileSource source = services_.published.profile().configuration.sourceOf(fileName);

    if (source.isLocal()) {
        QFile file(services_.folder.profilePath(fileName));
        if (!file.remove()) {
            logError(kProfileOperationsCategory,
                     QStringLiteral("Failed to delete config file: ") + file.errorString());
            throw profiles::ProfileError::refused(
                ErrorCategory::Io,
                i18n::phrase(QStringLiteral("config.delete.failed"), {fileName, file.errorString()}));
        }
        changeConfiguration([&](profiles::ClashConfiguration& c) { c.profileSources.remove(fileName); });
        logDebug(kProfileOperationsCategory, QStringLiteral("Deleted config: ") + fileName);
        queueMenuRebuild();
        return;
    }

    try {
        // Only a profile that is not local gets here, and the dereference relies on such a source
        // carrying a subscription id.
        services_.subscriptionManager.removeSubscription(*source.subscriptionId());
    } catch (const Error& e) {
        logError(kProfileOperationsCategory,
                 QStringLiteral("Failed to delete subscription: ") + QString::fromStdString(e.logText()));
        throw profiles::ProfileError::causedBy(QStringLiteral("config.delete.failed"), fileName, e);
    }
    // The list is read from the store after the removal, so the configuration's copy no longer
    // holds the deleted subscription.
    changeConfiguration([&](profiles::ClashConfiguration& c) {
        c.profileSources.remove(fileName);
        c.subscriptions = services_.subscriptionStore.subscriptions();
    });
    logDebug(kProfileOperationsCategory, QStringLiteral("Deleted subscription: ") + fileName);
    queueMenuRebuild();
}

// Does all its checks before touching the disk, then renames the file and only afterwards moves
// the entry in the configuration. A failed rename therefore changes neither the source entry nor
// the selection.
bool ProfileOperations::renameConfig(const QString& oldFileName, const QString& newFileName) {
    requireProfileFileName(oldFileName, QStringLiteral("Rename"));
    requireProfileFileName(newFileName, QStringLiteral("Rename"));
    if (oldFileName == newFileName)
        return false;
    const auto refuse = [](ErrorCategory category, const char* key, const QStringList& arguments) {
        return profiles::ProfileError::refused(category, i18n::phrase(QString::fromLatin1(key), arguments));
    };
    // A subscription's record refers to its file by name, and nothing here updates that record, so
    // a renamed file would no longer match it.
    if (!services_.published.profile().configuration.sourceOf(oldFileName).isLocal()) {
        logWarning(kProfileOperationsCategory, QStringLiteral("Cannot rename subscription config"));
        throw refuse(ErrorCategory::BadInput, "config.rename.subscription", {oldFileName});
    }
    if (!services_.folder.profileExists(oldFileName)) {
        logError(kProfileOperationsCategory, QStringLiteral("Source config not found: ") + oldFileName);
        throw refuse(ErrorCategory::BadInput, "config.missing", {oldFileName});
    }
    if (services_.folder.profileExists(newFileName)) {
        logError(kProfileOperationsCategory, QStringLiteral("Target config already exists: ") + newFileName);
        throw refuse(ErrorCategory::BadInput, "config.rename.exists", {newFileName});
    }
    const QString newPath = services_.folder.profilePath(newFileName);
    QFile file(services_.folder.profilePath(oldFileName));
    // QFile::rename refuses an existing target, so a file that appeared meanwhile is kept.
    if (!file.rename(newPath)) {
        logError(kProfileOperationsCategory,
                 QStringLiteral("Failed to rename config: ") + file.errorString());
        throw refuse(ErrorCategory::Io, "config.rename.failed", {oldFileName, file.errorString()});
    }
    // Must be read before the configuration is stored: once the new name is published, the
    // comparison with the old one would no longer hold.
    const bool wasSelected = services_.published.profile().configuration.selectedConfigName == oldFileName;
    // Source and selection change in one store. Renaming the selected "a.yaml" to "b.yaml" moves
    // the entry and the selection together, so no published configuration selects a name whose
    // file is gone.
    changeConfiguration([&](profiles::ClashConfiguration& c) {
        c.profileSources.remove(oldFileName);
        c.profileSources.insert(newFileName, profiles::ProfileSource::local());
        if (wasSelected)
            c.selectedConfigName = newFileName;
    });
    // The selected profile now lies at another path, so the watcher has to follow it. Renaming any
    // other profile leaves the watcher alone.
    if (wasSelected)
        services_.watcher.startWatching(newPath);
    logInfo(kProfileOperationsCategory,
            QStringLiteral("Renamed config: ") + oldFileName + QStringLiteral(" -> ") + newFileName);
    queueMenuRebuild();
    return true;
}

// The zero timer runs the rebuild from the event loop, after the current call has returned, so the
// menu is not rebuilt underneath the code that asked for it.
void ProfileOperations::queueMenuRebuild() {
    const QPointer<ProfileOperations> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->services_.shell.rebuildMenu();
    });
}

QCoro::Task<bool> ProfileOperations::addSubscription(QString url, QString name, double updateInterval) {
    const QPointer<ProfileOperations> self(this);
    // A download takes its time: a profile the user chose meanwhile is the later choice and stays.
    const quint64 choicesBefore = services_.profileSwitcher.selectionsMade();
    const profiles::SubscriptionInfo info =
        co_await services_.subscriptionManager.addSubscription(name, url, updateInterval);
    if (!self)
        co_return false;
    // Recorded whether or not the profile is selected afterwards, because the download is already
    // stored at this point.
    changeConfiguration([&](profiles::ClashConfiguration& c) {
        c.profileSources.insert(info.profileFileName, profiles::ProfileSource::subscription(info.id));
        c.subscriptions = services_.subscriptionStore.subscriptions();
    });
    // If the count was 4 before the download and is 5 now, the user chose something in between:
    // the new profile is only listed, and the result is false.
    if (services_.profileSwitcher.selectionsMade() != choicesBefore) {
        logInfo(kProfileOperationsCategory,
                QStringLiteral("Subscription added, not selected: another profile was chosen meanwhile: ") +
                    info.profileFileName);
        queueMenuRebuild();
        co_return false;
    }
    services_.profileSwitcher.switchConfig(info.profileFileName);
    co_return true;
}

QCoro::Task<void> ProfileOperations::updateSubscription(QUuid id) {
    const QPointer<ProfileOperations> self(this);
    // Read before the first wait, so that a network loss during the notification or the download
    // can be recognised at the end.
    const quint64 lossesWhenAsked = services_.core.networkLosses();
    const std::optional<profiles::SubscriptionInfo> info = findSubscription(services_.subscriptionStore, id);
    if (!info)
        throw profiles::SubscriptionError::subscriptionNotFound();
    co_await services_.notifications.notifySubscriptionUpdating(info->name);
    if (!self)
        co_return;

    // A catch handler cannot contain co_await, so the exception is carried out of it and the
    // failure notice is sent afterwards.
    std::exception_ptr failure;
    QString failureText;
    try {
        co_await services_.subscriptionManager.updateSubscription(*info);
    } catch (const std::exception& e) {
        failure = std::current_exception();
        failureText = describeException(e);
    }
    if (!self)
        co_return;
    // The notice goes out before the error reaches the caller. After it only locals of the
    // coroutine are used, so the rethrow needs no further test of the object.
    if (failure) {
        co_await services_.notifications.notifySubscriptionUpdateFailed(info->name, failureText);
        std::rethrow_exception(failure);
    }

    // Selection and core state are read after the download, since both may have changed during it.
    // A selected profile with a stopped core gives atCoreStart, for example, and an unselected one
    // gives notSelected even while the core runs.
    const bool selected =
        services_.published.profile().configuration.selectedConfigName == info->profileFileName;
    const bool running = services_.core.isCoreRunning();
    // No core runs (stopped, or ended by itself): nothing is applied until one starts with it.
    const SubscriptionUpdateUse use = !selected ? SubscriptionUpdateUse::notSelected
                                      : running ? SubscriptionUpdateUse::applied
                                                : SubscriptionUpdateUse::atCoreStart;
    co_await services_.notifications.notifySubscriptionUpdated(info->name, use);
    // Only an update for the running core goes on to the restart. The object is tested here too,
    // because the notification was another wait.
    if (use != SubscriptionUpdateUse::applied || !self)
        co_return;
    // The restart's synchronisation must write the new download.
    services_.profiles.clearLastSyncedProfileModDate();
    // Stopped for a network lost during the download: the network's return starts it with it.
    if (services_.core.overtakenByNetworkLoss(lossesWhenAsked))
        co_return;
    co_await services_.core.restartCore(RestartValidation::validate);
}

// Unlike an update, this runs without waiting. An unknown id and the selected subscription are
// refused before anything is removed.
void ProfileOperations::deleteSubscription(const QUuid& id) {
    const std::optional<profiles::SubscriptionInfo> info = findSubscription(services_.subscriptionStore, id);
    if (!info)
        throw profiles::SubscriptionError::subscriptionNotFound();
    if (services_.published.profile().configuration.selectedConfigName == info->profileFileName)
        throw profiles::SubscriptionError::downloadFailed(
            selectedSubscriptionError(),
            i18n::localizedIn(QStringLiteral("en"), QStringLiteral("subscription.error.delete_selected")));
    // If the manager throws, the configuration below stays unedited and keeps its entry for the
    // profile.
    services_.subscriptionManager.removeSubscription(id);
    changeConfiguration([&](profiles::ClashConfiguration& c) {
        c.profileSources.remove(info->profileFileName);
        c.subscriptions = services_.subscriptionStore.subscriptions();
    });
}

void ProfileOperations::handleSubscriptionDidUpdate(const QVariantMap& userInfo) {
    const QVariant value = userInfo.value(QStringLiteral("profileFileName"));
    std::optional<QString> fileName;
    // A missing entry or one of another type leaves the name empty, and the reaction then does
    // nothing.
    if (value.typeId() == QMetaType::QString)
        fileName = value.toString();
    async::runDetached(reactLater(QPointer<ProfileOperations>(this), fileName), kProfileOperationsCategory,
                       QStringLiteral("Subscription reload"));
}

QCoro::Task<void> ProfileOperations::reactToSubscriptionUpdate(std::optional<QString> profileFileName) {
    // An empty name or a profile that is not selected ends the reaction here, before the traffic
    // figures are refreshed.
    if (!profileFileName || services_.published.profile().configuration.selectedConfigName != profileFileName)
        co_return;
    const QPointer<ProfileOperations> self(this);
    const quint64 lossesWhenAsked = services_.core.networkLosses();
    co_await services_.subscriptionFigures.refreshSubscriptionTrafficInfo();
    // The refresh was a wait, so the conditions for a restart are tested afresh: the core may have
    // stopped, or the network may have been lost since the count was taken.
    if (!self || !services_.core.isCoreRunning() || services_.core.overtakenByNetworkLoss(lossesWhenAsked))
        co_return;
    if (services_.profiles.selectedProfileInPlace()) {
        // The core was launched with this very download (an update at launch, saved before the
        // start read it): a restart would only run the same profile again.
        logDebug(kProfileOperationsCategory,
                 QStringLiteral("Subscription updated, the core runs it already"));
        co_return;
    }
    logDebug(kProfileOperationsCategory, QStringLiteral("Subscription updated, reloading"));
    co_await services_.core.restartCore(RestartValidation::validate);
}

QString ProfileOperations::selectedSubscriptionError() {
    return i18n::localized(QStringLiteral("subscription.error.delete_selected"));
}

} // namespace tarnwick::controller

#include "moc_ProfileOperations.cpp"
