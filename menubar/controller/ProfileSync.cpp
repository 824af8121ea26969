#include "menubar/controller/ProfileSync.h"

#include "common/files/AtomicFile.h"
#include "common/files/MappedFile.h"
#include "common/paths/AppPaths.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/CoreControlGuard.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/ProfileReaders.h"
#include "menubar/profiles/RuntimeProxies.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::controller {

namespace {

const QString kConfig = QStringLiteral("Config");

// The location refresh after the start reads the proxies of the tree just written, not the file.
void rememberRuntimeProxies(const QString& runtimePath, std::optional<profiles::GeneratedConfig>& generated) {
    if (!generated || !generated->proxies)
        return;
    profiles::rememberRuntimeProxies(runtimePath, std::move(*generated->proxies));
    generated->proxies.reset();
}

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

// What the sync worker did with the profile.
struct SyncWrite {
    bool written = false;
    std::optional<profiles::GeneratedConfig> generated;
    std::exception_ptr generationError; // nothing was written
    QString writeError;                 // the runtime configuration kept its old contents
    ProfilePreload preload;
    bool profileChanged = false; // the profile changed while it was read: nothing was written
    // The written bytes' SHA-256 and size, when asked for: a staged file is installed only while
    // it holds them.
    QByteArray digest;
    qint64 size = 0;
    // What is left to do once the caller has the result: the written file's folder to sync, the
    // generation's tree to let go.
    std::optional<QString> folderToSync;
    std::shared_ptr<const yaml::Node> tree;
};

// Left to the worker after the call: the caller goes on meanwhile. Only the rename's durability
// and the tree's frees wait; the file's contents are in place.
void finishAfterCall(async::SerialWorker* worker, SyncWrite& result) {
    if (!result.folderToSync && !result.tree)
        return;
    worker->post(
        [folder = std::exchange(result.folderToSync, std::nullopt), tree = std::move(result.tree)]() mutable {
            if (folder)
                files::syncFolderOf(*folder);
            tree.reset();
        });
}

// On the sync worker, in the order of the steps: generate, write the runtime configuration
// atomically, then read the groups and providers for the menu. The generation is written into
// the new file's temporary as it is produced, which replaces the old file once the generation is
// complete: a text of megabytes is never held in memory as well. `intact` is asked before anything
// replaces the old file: false leaves it as it was. `withDigest`: the written bytes are hashed as
// they go.
SyncWrite writeRuntimeConfigFrom(const QByteArray& profile, const std::function<bool()>& intact,
                                 const QString& profilePath, const QString& runtimePath,
                                 const RuntimeConfigWork& work, bool withDigest) {
    SyncWrite result;
    std::optional<QCryptographicHash> hash;
    if (withDigest)
        hash.emplace(QCryptographicHash::Sha256);
    const bool folderMade = QDir().mkpath(QFileInfo(runtimePath).absolutePath());
    std::optional<files::AtomicFileWriter> file;
    if (work && folderMade) {
        try {
            file.emplace(runtimePath);
        } catch (const files::FileError&) {
            // Generated into memory instead; the write below meets the same failure and reports it.
        }
    }
    QByteArray runtime = profile;
    // A failed write does not stop the generation: what it finds (the secret) is still taken.
    std::exception_ptr writeFailure;
    if (work) {
        QByteArray generated;
        const profiles::TextWriter write = [&](const char* data, std::size_t size) {
            if (!file) {
                generated.append(data, static_cast<qsizetype>(size));
            } else if (!writeFailure) {
                try {
                    file->append(data, static_cast<qsizetype>(size));
                    if (hash)
                        hash->addData(QByteArrayView(data, static_cast<qsizetype>(size)));
                    result.size += static_cast<qint64>(size);
                } catch (const files::FileError&) {
                    writeFailure = std::current_exception();
                }
            }
        };
        try {
            result.generated = work(profile, write);
            result.tree = std::move(result.generated->tree);
            if (!file)
                runtime = generated;
        } catch (const std::exception&) {
            result.generationError = std::current_exception();
            file.reset();
        }
    }
    // Read from the profile's bytes while they are known to be whole.
    std::optional<ProfilePreload> preload;
    if (result.generated && result.generated->proxyGroups)
        preload = profilePreloadOf(profile, *result.generated->proxyGroups);
    if (!intact()) {
        SyncWrite changed;
        changed.profileChanged = true;
        changed.tree = std::move(result.tree);
        return changed;
    }
    // The profile's own bytes never go to the core in place of a generation: they would run
    // without the app's keys, with whatever secret, controllers and listeners they name.
    if (result.generationError)
        return result;
    if (file) {
        try {
            if (writeFailure)
                std::rethrow_exception(writeFailure);
            file->commit(files::AtomicFileWriter::FolderSync::byCaller);
            result.folderToSync = file->path();
            if (hash)
                result.digest = hash->result();
        } catch (const files::FileError& error) {
            result.writeError = QString::fromUtf8(error.what());
            return result;
        }
    }
    if (!folderMade)
        return result;
    if (!file) {
        try {
            files::writeFileAtomically(runtimePath, runtime);
        } catch (const files::FileError& error) {
            result.writeError = QString::fromUtf8(error.what());
            return result;
        }
        if (hash) {
            hash->addData(runtime);
            result.digest = hash->result();
            result.size = runtime.size();
        }
    }
    result.written = true;
    // The launch that follows asks for the port; the tree just written knows it.
    if (result.generated && result.generated->mixedPort)
        profiles::rememberRuntimeMixedPort(runtimePath, *result.generated->mixedPort);
    rememberRuntimeProxies(runtimePath, result.generated);
    if (preload)
        result.preload = std::move(*preload);
    else
        result.preload = readProfilePreload(profilePath);
    return result;
}

// The profile is read through a mapping (a profile of megabytes is not copied into fresh memory
// first); one that changes while it is read is read again, whole, and generated anew.
SyncWrite writeRuntimeConfigOnce(const QString& profilePath, const QString& runtimePath,
                                 const RuntimeConfigWork& work, bool withDigest) {
    {
        const std::optional<files::MappedFile> mapped =
            files::MappedFile::open(profilePath, profiles::kMaxProfileBytes);
        if (!mapped)
            return {};
        SyncWrite result = writeRuntimeConfigFrom(
            mapped->bytes(), [&mapped] { return mapped->intact(); }, profilePath, runtimePath, work,
            withDigest);
        if (!result.profileChanged)
            return result;
        result.tree.reset();
    }
    logInfo(kConfig, QStringLiteral("Profile changed while read, reading it again: ") + profilePath);
    const std::optional<QByteArray> profile = readProfile(profilePath);
    if (!profile)
        return {};
    return writeRuntimeConfigFrom(
        *profile, [] { return true; }, profilePath, runtimePath, work, withDigest);
}

// On `worker`, which finishes the write once its caller has the result.
SyncWrite writeRuntimeConfig(async::SerialWorker* worker, QString profilePath, QString runtimePath,
                             RuntimeConfigWork work, bool withDigest) {
    SyncWrite result = writeRuntimeConfigOnce(profilePath, runtimePath, work, withDigest);
    finishAfterCall(worker, result);
    return result;
}

// Hashes what is left of `fd` (at most `limit` bytes), handing each piece to `each`; none when it
// cannot be read or holds more.
std::optional<QByteArray> hashOf(int fd, qint64 limit, const std::function<void(const QByteArray&)>& each) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), static_cast<std::size_t>(piece.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return hash.result();
        total += got;
        if (total > limit)
            return std::nullopt;
        const QByteArray read = QByteArray::fromRawData(piece.constData(), static_cast<qsizetype>(got));
        hash.addData(read);
        if (each)
            each(read);
    }
}

// On the sync worker: puts the staged file in the place of the runtime configuration, only while
// it holds the `size` bytes with `digest` that were generated into it. Empty when it is in place,
// else why not.
QString installStagedFile(QString stagedPath, QString runtimePath, QByteArray digest, qint64 size) {
    const QString changed = QStringLiteral("the staged configuration changed after its test");
    const QByteArray staged = QFile::encodeName(stagedPath);
    const int fd = ::open(staged.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size || hashOf(fd, size, {}) != digest)
        return changed;
    if (::rename(staged.constData(), QFile::encodeName(runtimePath).constData()) == 0)
        return {};
    if (errno != EXDEV)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The core's home on another file system: the same bytes are written there, checked again.
    try {
        files::AtomicFileWriter file(runtimePath);
        if (::lseek(fd, 0, SEEK_SET) != 0 ||
            hashOf(fd, size, [&file](const QByteArray& piece) { file.append(piece); }) != digest)
            return changed;
        file.commit();
    } catch (const files::FileError& error) {
        return QString::fromUtf8(error.what());
    }
    ::unlink(staged.constData());
    return {};
}

} // namespace

namespace {

ProfilePreload preloadOf(const QString& text, const QList<api::ProxyGroup>& groups) {
    ProfilePreload preload;
    for (const api::ProxyGroup& group : groups) {
        if (!group.hidden)
            preload.visibleGroups.append(group);
    }
    preload.providers = profiles::proxyProviderNamesLogged(text);
    preload.declaresProviders = text.contains(QLatin1String("proxy-providers"), Qt::CaseInsensitive);
    return preload;
}

} // namespace

ProfilePreload readProfilePreload(const QString& profilePath) {
    // One read serves the groups and the provider names.
    const std::optional<QString> text = profiles::readTextFile(profilePath);
    if (!text)
        return {};
    return preloadOf(*text, profiles::parseProxyGroups(*text));
}

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the bytes hold "proxy-provider" in any letter case. No character outside ASCII folds
// to one of its letters, so without it the text's case-blind searches for "proxy-providers" find
// nothing either. The word's one '-' is found with memchr, then the letters around it are
// compared: a profile of megabytes is read once at memory speed.
bool mentionsProxyProviders(const QByteArray& profile) {
    static constexpr std::string_view needle = "proxy-provider";
    static constexpr std::size_t hyphen = needle.find('-');
    const auto size = static_cast<std::size_t>(profile.size());
    if (size < needle.size())
        return false;
    const char* const begin = profile.constData();
    const char* const lastHyphen = begin + (size - needle.size()) + hyphen;
    for (const char* p = begin + hyphen; p <= lastHyphen; ++p) {
        p = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(lastHyphen - p) + 1));
        if (!p)
            return false;
        if (std::equal(needle.begin(), needle.end(), p - hyphen,
                       [](char wanted, char c) { return wanted == asciiLower(c); }))
            return true;
    }
    return false;
}

} // namespace

ProfilePreload profilePreloadOf(const QByteArray& profile, const QList<api::ProxyGroup>& groups) {
    // A profile without providers is not turned into text (twice its size) to learn that.
    if (!mentionsProxyProviders(profile))
        return preloadOf(QString(), groups);
    return preloadOf(QString::fromUtf8(profile), groups);
}

RuntimeConfigWork ProfileSync::runtimeConfigWork(const QString& fileName) const {
    if (!env_.services().makeRuntimeConfig)
        return {};
    const profiles::ClashConfiguration& configuration = env_.configuration();
    bool downloaded = !configuration.sourceOf(fileName).isLocal();
    for (const profiles::SubscriptionInfo& subscription : configuration.subscriptions)
        downloaded = downloaded || subscription.profileFileName == fileName;
    if (const profiles::SubscriptionStore* store = env_.services().subscriptionStore) {
        for (const profiles::SubscriptionInfo& subscription : store->subscriptions())
            downloaded = downloaded || subscription.profileFileName == fileName;
    }
    return env_.services().makeRuntimeConfig(env_.enhancedModeSettings, downloaded);
}

std::optional<AdvanceSettings> ProfileSync::savedAdvanceSettings() const {
    if (AdvanceSettingsStore* store = env_.services().advanceSettings)
        return store->load();
    return std::nullopt;
}

bool ProfileSync::advanceSettingsUnchangedSinceSync() const {
    return savedAdvanceSettings() == lastSyncedAdvanceSettings_;
}

QCoro::Task<bool> ProfileSync::syncSelectedProfile(bool force) {
    const auto self = env_.guard(this);
    // One synchronisation at a time, in call order: each sees what the one before recorded.
    while (syncGate_.isBusy()) {
        co_await syncGate_.waitUntilFree();
        if (!self)
            co_return false;
    }
    syncGate_.enter();
    const bool current = co_await synchroniseSelectedProfile(force);
    if (!self)
        co_return false;
    syncGate_.leave();
    co_return current;
}

QCoro::Task<bool> ProfileSync::synchroniseSelectedProfile(bool force) {
    const auto self = env_.guard(this);
    const std::optional<QString> profilePath =
        env_.configuration().selectedConfigPath(env_.services().dataFolder);
    if (!profilePath || !env_.configuration().selectedConfigName)
        co_return false;
    const QString name = *env_.configuration().selectedConfigName;
    const std::optional<std::chrono::nanoseconds> modified = modificationTime(*profilePath);
    const QString runtimePath = env_.runtimeConfigPath();

    if (!force && lastSyncedProfileName_) {
        const bool current =
            lastSyncedProfileModDate_ && name == *lastSyncedProfileName_ && modified &&
            std::chrono::abs(*modified - *lastSyncedProfileModDate_) < std::chrono::milliseconds(1) &&
            QFileInfo::exists(runtimePath) && advanceSettingsUnchangedSinceSync();
        if (current) {
            watchSelectedProfile();
            co_return true;
        }
    }

    // The generator's inputs are taken here, on the main thread; the work runs on the worker.
    const std::optional<AdvanceSettings> advance = savedAdvanceSettings();
    const RuntimeConfigWork work = runtimeConfigWork(name);
    const SyncWrite result =
        co_await syncWorker_.run(&writeRuntimeConfig, &syncWorker_, *profilePath, runtimePath, work, false);
    if (!self)
        co_return false;
    if (result.generationError)
        logError(kConfig, QStringLiteral("Config injection failed: ") + errorLogText(result.generationError));
    if (result.generated)
        profiles::logCoreControlChanges(name, result.generated->controlChanges);
    if (result.generated && env_.services().adoptRuntimeConfig)
        env_.services().adoptRuntimeConfig(*result.generated);
    if (!result.writeError.isEmpty())
        logError(kConfig, QStringLiteral("Config write failed: ") + result.writeError);
    if (!result.written) {
        if (result.generationError)
            lastSyncFailure_ = errorDescription(result.generationError);
        else if (!result.writeError.isEmpty())
            lastSyncFailure_ = result.writeError;
        logDebug(kConfig, QStringLiteral("Config unavailable: ") + name);
        co_return false;
    }
    lastSyncFailure_.reset();
    lastSyncedProfileName_ = name;
    lastSyncedProfileModDate_ = modified;
    lastSyncedAdvanceSettings_ = advance;
    logDebug(kConfig, QStringLiteral("Synced: ") + name);
    applyProfilePreload(result.preload);
    watchSelectedProfile();
    co_return true;
}

namespace {

const QString kStagedPrefix = QStringLiteral("config-");
// Where earlier versions staged, in the core's home.
const QString kStagedInHomePrefix = QStringLiteral(".staged-config-");

void removeFilesStartingWith(const QString& folder, const QString& prefix) {
    const QDir dir(folder);
    for (const QString& stale : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(stale));
}

} // namespace

QCoro::Task<std::optional<StagedConfig>> ProfileSync::stageProfile(QString fileName) {
    const auto self = env_.guard(this);
    QString profilePath;
    try {
        profilePath = env_.services().dataFolder.profilePath(fileName);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // Outside the core's home, in a folder of this user's alone: a provider's download the core
    // writes can never land on what is installed after the test.
    const QString folder = env_.services().dataFolder.stagingDirectory();
    if (const std::optional<std::string> problem = paths::privateFolderProblem(folder)) {
        logError(kConfig, QStringLiteral("Config write failed: ") + QString::fromStdString(*problem));
        co_return std::nullopt;
    }
    if (stagedRuns_ == 0) {
        // Left behind by an earlier run that ended while a test ran.
        removeFilesStartingWith(folder, kStagedPrefix);
        removeFilesStartingWith(QFileInfo(env_.runtimeConfigPath()).absolutePath(), kStagedInHomePrefix);
    }
    const QString stagedPath =
        folder + QLatin1Char('/') + kStagedPrefix + QString::number(++stagedRuns_) + QStringLiteral(".yaml");
    const std::optional<std::chrono::nanoseconds> modified = modificationTime(profilePath);
    const std::optional<AdvanceSettings> advance = savedAdvanceSettings();
    const RuntimeConfigWork work = runtimeConfigWork(fileName);
    SyncWrite result =
        co_await syncWorker_.run(&writeRuntimeConfig, &syncWorker_, profilePath, stagedPath, work, true);
    if (!self)
        co_return std::nullopt;
    lastStageFailure_.reset();
    if (result.generationError) {
        logError(kConfig, QStringLiteral("Config injection failed: ") + errorLogText(result.generationError));
        lastStageFailure_ = errorDescription(result.generationError);
    }
    if (result.generated)
        profiles::logCoreControlChanges(fileName, result.generated->controlChanges);
    if (!result.writeError.isEmpty())
        logError(kConfig, QStringLiteral("Config write failed: ") + result.writeError);
    if (!result.written) {
        QFile::remove(stagedPath);
        logDebug(kConfig, QStringLiteral("Config unavailable: ") + fileName);
        co_return std::nullopt;
    }
    stagedConfigs_.insert(stagedPath, StagedRecord{modified, advance, std::move(result.generated),
                                                   std::move(result.preload), result.digest, result.size});
    co_return StagedConfig{fileName, stagedPath};
}

QCoro::Task<bool> ProfileSync::installStagedProfile(StagedConfig staged) {
    const auto self = env_.guard(this);
    // In line with the synchronisations: the one that comes last is what "config.yaml" holds.
    while (syncGate_.isBusy()) {
        co_await syncGate_.waitUntilFree();
        if (!self)
            co_return false;
    }
    std::optional<StagedRecord> record = stagedConfigs_.take(staged.path);
    const QString runtimePath = env_.runtimeConfigPath();
    QString failure = QStringLiteral("not staged");
    if (record) {
        syncGate_.enter();
        failure = co_await syncWorker_.run(&installStagedFile, staged.path, runtimePath, record->digest,
                                           record->size);
        if (!self)
            co_return false;
        syncGate_.leave();
    }
    if (!failure.isEmpty()) {
        QFile::remove(staged.path);
        logError(kConfig,
                 QStringLiteral("Config write failed: ") + runtimePath + QStringLiteral(": ") + failure);
        co_return false;
    }
    if (record->generated && env_.services().adoptRuntimeConfig)
        env_.services().adoptRuntimeConfig(*record->generated);
    if (record->generated && record->generated->mixedPort)
        profiles::rememberRuntimeMixedPort(runtimePath, *record->generated->mixedPort);
    rememberRuntimeProxies(runtimePath, record->generated);
    lastSyncedProfileName_ = staged.profileName;
    lastSyncedProfileModDate_ = record->profileModified;
    lastSyncedAdvanceSettings_ = record->advanceSettings;
    logDebug(kConfig, QStringLiteral("Synced: ") + staged.profileName);
    if (env_.configuration().selectedConfigName == staged.profileName) {
        applyProfilePreload(record->preload);
        watchSelectedProfile();
    }
    co_return true;
}

void ProfileSync::discardStagedProfile(const StagedConfig& staged) {
    stagedConfigs_.remove(staged.path);
    QFile::remove(staged.path);
}

bool ProfileSync::selectedProfileInPlace() const {
    const std::optional<QString> profilePath =
        env_.configuration().selectedConfigPath(env_.services().dataFolder);
    if (!profilePath || !env_.configuration().selectedConfigName || !lastSyncedProfileName_ ||
        *lastSyncedProfileName_ != *env_.configuration().selectedConfigName || !lastSyncedProfileModDate_)
        return false;
    const std::optional<std::chrono::nanoseconds> modified = modificationTime(*profilePath);
    return modified &&
           std::chrono::abs(*modified - *lastSyncedProfileModDate_) < std::chrono::milliseconds(1) &&
           QFileInfo::exists(env_.runtimeConfigPath()) && advanceSettingsUnchangedSinceSync();
}

void ProfileSync::abandonPendingSwitch() {
    pendingSwitchConfigName_.reset();
    watchSelectedProfile();
}

void ProfileSync::watchSelectedProfile() {
    // While a switch waits for its profile to become valid, the watcher follows that file.
    if (pendingSwitchConfigName_)
        return;
    if (const auto path = env_.configuration().selectedConfigPath(env_.services().dataFolder))
        env_.services().configWatcher->startWatching(*path);
}

void ProfileSync::publishConfiguration(const profiles::ClashConfiguration& configuration) {
    state_.set(&ProfileState::configuration, configuration);
}

void ProfileSync::saveConfiguration(profiles::ClashConfiguration configuration) {
    state_.set(&ProfileState::configuration, std::move(configuration));
    env_.services().configurationStore->save(env_.configuration());
}

void ProfileSync::storeConfiguration(profiles::ClashConfiguration configuration) {
    saveConfiguration(std::move(configuration));
    env_.rebuildAPIClients();
}

void ProfileSync::useSocketPath(const QString& socketPath) {
    if (env_.configuration().socketPath == socketPath)
        return;
    logWarning(QStringLiteral("Config"), QStringLiteral("Socket path replaced: ") +
                                             env_.configuration().socketPath + QStringLiteral(" -> ") +
                                             socketPath);
    profiles::ClashConfiguration configuration = env_.configuration();
    configuration.socketPath = socketPath;
    storeConfiguration(std::move(configuration));
}

void ProfileSync::noteMissingAtLaunch(std::optional<QString> missing) {
    state_.set(&ProfileState::missingAtLaunch, std::move(missing));
}

void ProfileSync::preloadProxyGroups(const QString& profilePath) {
    applyProfilePreload(readProfilePreload(profilePath));
}

void ProfileSync::applyProfilePreload(const ProfilePreload& preload) {
    const QList<api::ProxyGroup>& visible = preload.visibleGroups;
    if (!visible.isEmpty()) {
        QHash<QString, int> order;
        for (int i = 0; i < visible.size(); ++i)
            order.insert(visible[i].name, i); // a repeated name keeps its last position
        if (groupsPreloaded)
            groupsPreloaded(visible);
        proxyGroupOrder_ = order;
        logDebug(kConfig, QStringLiteral("Preloaded ") + QString::number(visible.size()) +
                              QStringLiteral(" proxy groups"));
    }
    syncedProfileDeclaresProviders_ = preload.declaresProviders;
    if (!preload.providers.isEmpty()) {
        QHash<QString, int> order;
        for (int i = 0; i < preload.providers.size(); ++i)
            order.insert(preload.providers[i], i);
        proxyProviderOrder_ = order;
    }
}

} // namespace tarnwick::controller
