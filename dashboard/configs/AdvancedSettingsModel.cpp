/*
 * Keeps a working copy of the advanced settings in step with a shared store and tells the tray app
 * about changes. The setters funnel through edit(), which alters the store's latest record, and
 * applySettings(), which saves it, takes back the merged result and requests a reload. When the
 * page appears, old preference keys are imported before the credentials are split into their two
 * fields. The log level and the restart do not go through the store but out over the bridge. A
 * failed save or a log that would not open reaches the page as alertRaised.
 */
#include "dashboard/configs/AdvancedSettingsModel.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "dashboard/shell/state/DashboardBridge.h"

#include <QFileInfo>

namespace tarnwick::dashboard::configs {

namespace {

QString applyFailedTitle() {
    return i18n::localized(QStringLiteral("settings.advance.apply_failed"));
}

// QSettings' text files give back a Boolean as the text "true" or "false".
std::optional<bool> legacyBool(const QVariant& value) {
    // An absent key gives an invalid QVariant, which matches neither type and so yields nullopt.
    // The text match is exact: "1" or "True" counts as no value.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true"))
            return true;
        if (value.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> legacyText(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

} // namespace

// migrateLegacySettings() deletes all of these after a successful move, so a key added here also
// needs a take call there, or its value is removed unread.
QStringList legacyAdvanceKeys() {
    return {QStringLiteral("advance.unifiedDelay"),
            QStringLiteral("advance.tcpConcurrent"),
            QStringLiteral("advance.ipv6"),
            QStringLiteral("advance.quicBlockMode"),
            QStringLiteral("advance.allowLan"),
            QStringLiteral("advance.authentication"),
            QStringLiteral("advance.findProcessMode"),
            QStringLiteral("advance.storeSelected"),
            QStringLiteral("advance.storeFakeIP")};
}

QStringList kernelLogLevels() {
    return {QStringLiteral("silent"), QStringLiteral("error"), QStringLiteral("warning"),
            QStringLiteral("info"), QStringLiteral("debug")};
}

QString composeAuthentication(const QString& username, const QString& password) {
    if (username.isEmpty() && password.isEmpty())
        return {};
    // The colon stays even when one side is empty, so splitAuthentication() can tell which field
    // the remaining text belongs to.
    return username + QLatin1Char(':') + password;
}

std::pair<QString, QString> splitAuthentication(const QString& authentication) {
    // The first colon divides, so a password may contain further ones: "a:b:c" gives "a" and
    // "b:c".
    const qsizetype colon = authentication.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    return {authentication.left(colon), authentication.mid(colon + 1)};
}

AdvancedSettingsModel::AdvancedSettingsModel(AdvancedSettingsServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {
    // Has to precede load(), so that no record cached earlier in the process can answer in place
    // of the file.
    services_.store.setCache(std::nullopt);
    settings_ = services_.store.load();
    // Kept apart from `settings_`: sendKernelLogLevel() compares against this copy and updates it
    // without saving anything.
    kernelLogLevel_ = services_.store.load().kernelLogLevel;
}

void AdvancedSettingsModel::appear() {
    // The move can fill in `settings_.authentication`, which loadCredentials() then splits; in the
    // other order the fields would show the value from before the move.
    migrateLegacySettings();
    loadCredentials();
}

void AdvancedSettingsModel::migrateLegacySettings() {
    QSettings& legacy = services_.legacy;
    // A missing flag reads as nullopt and counts as not yet migrated.
    if (legacyBool(legacy.value(kLegacyMigratedFlag)).value_or(false))
        return;
    // Starting from the current record lets a setting without a usable old key keep its present
    // value. `taken` notes whether there is anything to save at all.
    AdvanceSettings migrated = settings_;
    bool taken = false;
    auto takeBool = [&](const QString& key, bool& field) {
        if (const auto value = legacyBool(legacy.value(key))) {
            field = *value;
            taken = true;
        }
    };
    auto takeText = [&](const QString& key, QString& field) {
        if (const auto value = legacyText(legacy.value(key))) {
            field = *value;
            taken = true;
        }
    };
    takeBool(QStringLiteral("advance.unifiedDelay"), migrated.unifiedDelay);
    takeBool(QStringLiteral("advance.tcpConcurrent"), migrated.tcpConcurrent);
    takeBool(QStringLiteral("advance.ipv6"), migrated.ipv6);
    takeText(QStringLiteral("advance.quicBlockMode"), migrated.quicBlockMode);
    takeBool(QStringLiteral("advance.allowLan"), migrated.allowLan);
    takeText(QStringLiteral("advance.authentication"), migrated.authentication);
    takeText(QStringLiteral("advance.findProcessMode"), migrated.findProcessMode);
    takeBool(QStringLiteral("advance.storeSelected"), migrated.storeSelected);
    takeBool(QStringLiteral("advance.storeFakeIP"), migrated.storeFakeIP);

    if (taken) {
        // The old keys are the only copy until the shared file holds them.
        if (!services_.store.save(migrated))
            return;
        // The store's record after the save is preferred, since it may hold fields merged in from
        // the file; `migrated` is the fallback when there is none.
        settings_ = services_.store.cache().value_or(migrated);
        for (const QString& key : legacyAdvanceKeys())
            legacy.remove(key);
        Q_EMIT settingsChanged();
    }
    // Also reached when no old key was found, so later visits skip the search. After a failed save
    // the early return leaves the flag unset, and the next appear() tries again.
    legacy.setValue(kLegacyMigratedFlag, true);
    legacy.sync();
}

void AdvancedSettingsModel::loadCredentials() {
    std::tie(username_, password_) = splitAuthentication(settings_.authentication);
    Q_EMIT credentialsChanged();
}

void AdvancedSettingsModel::edit(const std::function<void(AdvanceSettings&)>& change) {
    // From the store's record: what another part of the dashboard saved through the same store
    // (the toolbar's close-connections switch) is not taken for an edit of this page.
    AdvanceSettings next = services_.store.cache().value_or(settings_);
    // `change` works on a copy and touches just its own fields. `settings_` must be replaced
    // before applySettings(), which saves from that member.
    change(next);
    settings_ = next;
    applySettings();
}

void AdvancedSettingsModel::applySettings() {
    // A failed save ends here, before the tray app is asked to reload a file that lacks the edit.
    if (!services_.store.save(settings_)) {
        Q_EMIT alertRaised(applyFailedTitle(),
                           i18n::localized(QStringLiteral("settings.advance.save_failed")));
        return;
    }
    // The merged record: fields the tray app stored meanwhile (the log level) are not written back
    // with an older value by the next save.
    if (const auto& saved = services_.store.cache()) {
        // Compared before the assignment, as afterwards the two would match. The signal therefore
        // tells the page of values that came from the store rather than from its own edit.
        const bool differs = !(*saved == settings_);
        settings_ = *saved;
        if (differs)
            Q_EMIT settingsChanged();
    }
    if (services_.isMainAppRunning && services_.isMainAppRunning()) {
        services_.bridge.postHotReloadConfig();
        return;
    }
    // The edit is already saved at this point; the flag silences just the alert, and nothing in
    // this class resets it.
    if (notRunningAlertShown_)
        return;
    notRunningAlertShown_ = true;
    Q_EMIT alertRaised(applyFailedTitle(),
                       i18n::localized(QStringLiteral("settings.advance.saved_not_running")));
}

void AdvancedSettingsModel::setUnifiedDelay(bool on) {
    edit([on](AdvanceSettings& s) { s.unifiedDelay = on; });
}

void AdvancedSettingsModel::setTcpConcurrent(bool on) {
    edit([on](AdvanceSettings& s) { s.tcpConcurrent = on; });
}

void AdvancedSettingsModel::setIpv6(bool on) {
    edit([on](AdvanceSettings& s) { s.ipv6 = on; });
}

void AdvancedSettingsModel::setQuicBlockMode(const QString& mode) {
    edit([mode](AdvanceSettings& s) { s.quicBlockMode = mode; });
}

void AdvancedSettingsModel::setAllowLan(bool on) {
    edit([on](AdvanceSettings& s) { s.allowLan = on; });
}

void AdvancedSettingsModel::setFindProcessMode(const QString& mode) {
    edit([mode](AdvanceSettings& s) { s.findProcessMode = mode; });
}

void AdvancedSettingsModel::setStoreSelected(bool on) {
    edit([on](AdvanceSettings& s) { s.storeSelected = on; });
}

void AdvancedSettingsModel::setStoreFakeIP(bool on) {
    edit([on](AdvanceSettings& s) { s.storeFakeIP = on; });
}

void AdvancedSettingsModel::setUsername(const QString& username) {
    // The member is set first because the lambda composes from both: with password "p" stored, the
    // username "u" saves "u:p". Clearing both fields saves an empty string.
    username_ = username;
    edit([this](AdvanceSettings& s) { s.authentication = composeAuthentication(username_, password_); });
}

void AdvancedSettingsModel::setPassword(const QString& password) {
    password_ = password;
    edit([this](AdvanceSettings& s) { s.authentication = composeAuthentication(username_, password_); });
}

void AdvancedSettingsModel::removeSkipAuthPrefix(int position) {
    // Positions count from 0: with three prefixes, 0 to 2 are accepted, while -1 and 3 are
    // ignored.
    if (position < 0 || position >= settings_.skipAuthPrefixes.size())
        return;
    edit([position](AdvanceSettings& s) { s.skipAuthPrefixes.removeAt(position); });
    // applySettings() stays silent when the saved record equals the edited one, so the changed
    // list is announced here.
    Q_EMIT settingsChanged();
}

void AdvancedSettingsModel::addIPPrefix() {
    qsizetype begin = 0;
    qsizetype end = newIPPrefix.size();
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(newIPPrefix[begin]))
        ++begin;
    while (end > begin && isBlank(newIPPrefix[end - 1]))
        --end;
    const QString prefix = newIPPrefix.mid(begin, end - begin);
    if (prefix.isEmpty())
        return;
    edit([prefix](AdvanceSettings& s) { s.skipAuthPrefixes.append(prefix); });
    newIPPrefix.clear();
    Q_EMIT settingsChanged();
}

void AdvancedSettingsModel::sendKernelLogLevel(const QString& level) {
    if (level == kernelLogLevel_ || !kernelLogLevels().contains(level))
        return;
    // Recorded without waiting for an answer, so choosing the same level again is stopped by the
    // check above.
    kernelLogLevel_ = level;
    services_.bridge.postSetCoreLogLevel(level);
}

bool AdvancedSettingsModel::isTrayAppRunning() const {
    return !services_.isMainAppRunning || services_.isMainAppRunning();
}

bool AdvancedSettingsModel::requestKernelRestart() {
    // A restart nobody hears would be waited on for good.
    if (!isTrayAppRunning()) {
        log::report(log::Level::Warning, "Configs", "Restart not sent: Tarnwick is not running");
        return false;
    }
    services_.bridge.postRestartCore();
    return true;
}

void AdvancedSettingsModel::openCoreLog() {
    // isFile() follows links and would accept one that points to a regular file, hence the
    // separate isSymLink() test.
    const QFileInfo log(services_.coreLogPath);
    // Only the core's own file: not a link to somewhere else, not a folder or a device.
    if (log.isSymLink() || !log.isFile())
        return;
    if (!services_.openUrl)
        return;
    // The task can outlast this call and even the model, so it receives its own opener and path
    // and a QPointer instead of `this`.
    async::runDetached(
        openThenSay(services_.openUrl, QPointer<AdvancedSettingsModel>(this), log.absoluteFilePath()),
        QStringLiteral("Configs"), QStringLiteral("Open"));
}

QCoro::Task<void> AdvancedSettingsModel::openThenSay(std::function<QCoro::Task<bool>(QUrl)> open,
                                                     QPointer<AdvancedSettingsModel> model, QString path) {
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<bool> opening = open(QUrl::fromLocalFile(path));
    const bool opened = co_await std::move(opening);
    // The model may have been destroyed while the opener ran, in which case the QPointer is null.
    // The test has to come after the co_await, as an earlier one would say nothing about that
    // time.
    if (opened || !model)
        co_return;
    Q_EMIT model->alertRaised(i18n::localized(QStringLiteral("settings.open_failed.file.title")),
                              i18n::localized(QStringLiteral("settings.open_failed.file")).arg(path));
}

} // namespace tarnwick::dashboard::configs

#include "moc_AdvancedSettingsModel.cpp"
