// The runtime configuration written from the selected profile, only when the profile changed,
// and the profile's groups and providers read ahead of the core for the menu.
#include "common/files/AtomicFile.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/profiles/ProfileReaders.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "menubar/services/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tarnwick::controller {

namespace {

const QString kConfig = QStringLiteral("Config");

// The file's modification time to the nanosecond, or none when its attributes cannot be read.
std::optional<std::chrono::nanoseconds> modificationTime(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

std::optional<QByteArray> readProfile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > profiles::kMaxProfileBytes)
        return std::nullopt;
    QByteArray bytes = file.read(profiles::kMaxProfileBytes + 1);
    if (file.error() != QFile::NoError || bytes.size() > profiles::kMaxProfileBytes)
        return std::nullopt;
    return bytes;
}

} // namespace

bool ClashController::syncSelectedProfile(bool force) {
    const std::optional<QString> profilePath = configuration_.selectedConfigPath(services_.dataFolder);
    if (!profilePath || !configuration_.selectedConfigName)
        return false;
    const QString name = *configuration_.selectedConfigName;
    const std::optional<std::chrono::nanoseconds> modified = modificationTime(*profilePath);
    const QString runtimePath = runtimeConfigPath();

    if (!force && lastSyncedProfileName_) {
        const bool current =
            lastSyncedProfileModDate_ && name == *lastSyncedProfileName_ && modified &&
            std::chrono::abs(*modified - *lastSyncedProfileModDate_) < std::chrono::milliseconds(1) &&
            QFileInfo::exists(runtimePath);
        if (current)
            return true;
    }

    const auto unavailable = [&] {
        logDebug(kConfig, QStringLiteral("Config unavailable: ") + name);
        return false;
    };
    const std::optional<QByteArray> profile = readProfile(*profilePath);
    if (!profile)
        return unavailable();
    const QByteArray runtime = makeRuntimeConfig(*profile);
    // Our own write of the watched folder must not read as the user's edit.
    services_.configWatcher->pauseTemporarily();
    if (!QDir().mkpath(QFileInfo(runtimePath).absolutePath()))
        return unavailable();
    try {
        files::writeFileAtomically(runtimePath, runtime);
    } catch (const files::FileError&) {
        return unavailable();
    }
    lastSyncedProfileName_ = name;
    lastSyncedProfileModDate_ = modified;
    logDebug(kConfig, QStringLiteral("Synced: ") + name);
    preloadProxyGroups(*profilePath);
    return true;
}

QByteArray ClashController::makeRuntimeConfig(const QByteArray& profile) {
    if (!services_.makeRuntimeConfig)
        return profile;
    try {
        return services_.makeRuntimeConfig(profile, enhancedModeSettings_);
    } catch (const std::exception& error) {
        logError(kConfig, QStringLiteral("Config injection failed: ") + errorDescription(error));
        return profile;
    }
}

void ClashController::preloadProxyGroups(const QString& profilePath) {
    const std::optional<QString> text = profiles::readTextFile(profilePath);
    QList<api::ProxyGroup> visible;
    if (text) {
        for (const api::ProxyGroup& group : profiles::parseProxyGroups(*text)) {
            if (!group.hidden)
                visible.append(group);
        }
    }
    if (!visible.isEmpty()) {
        QHash<QString, int> order;
        for (int i = 0; i < visible.size(); ++i)
            order.insert(visible[i].name, i); // a repeated name keeps its last position
        publish(proxyGroups_, visible, &ClashController::proxyGroupsChanged);
        proxyGroupOrder_ = order;
        logDebug(kConfig, QStringLiteral("Preloaded ") + QString::number(visible.size()) +
                              QStringLiteral(" proxy groups"));
    }
    const QStringList providers = profiles::parseProxyProviders(profilePath);
    if (!providers.isEmpty()) {
        QHash<QString, int> order;
        for (int i = 0; i < providers.size(); ++i)
            order.insert(providers[i], i);
        proxyProviderOrder_ = order;
    }
}

} // namespace tarnwick::controller
