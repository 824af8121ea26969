#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"

#include "common/async/Cancellation.h"
#include "common/coreapi/FreeMemory.h"
#include "common/files/AtomicFile.h"
#include "common/files/MappedFile.h"
#include "common/names/ShownName.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionFormat.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarnwick::profiles {

namespace {

const QString kSubscriptionDownloaderCategory = QStringLiteral("Subscription");

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// A download that could not be written: a full disk is said as such, with the folder it fills.
SubscriptionError cannotSave(const files::FileError& error, const QString& folder) {
    return SubscriptionError::saveFailed(QString::fromStdString(error.description()), folder,
                                         error.diskFull());
}

// Removes the downloaded copy unless it was put in place.
class StagedFile {
public:
    explicit StagedFile(QString path)
        : path_(std::move(path)) {}
    ~StagedFile() {
        if (!path_.isEmpty())
            QFile::remove(path_);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const QString& path() const { return path_; }
    // Renames the copy over `target` in one step; throws saveFailed when it cannot.
    void moveTo(const QString& target) {
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
            const int error = errno;
            throw cannotSave(files::FileError(("Cannot write " + target + ": " +
                                               QString::fromLocal8Bit(std::strerror(error)))
                                                  .toStdString(),
                                              error),
                             QFileInfo(target).absolutePath());
        }
        path_.clear();
    }

private:
    QString path_;
};

ProviderSubscriptionInfo storedFigures(const api::ProviderSubscriptionInfo& figures) {
    ProviderSubscriptionInfo stored;
    stored.Upload = figures.Upload;
    stored.Download = figures.Download;
    stored.Total = figures.Total;
    stored.Expire = figures.Expire;
    stored.Reset = figures.Reset;
    stored.providerName = figures.providerName;
    return stored;
}

std::optional<api::ProviderSubscriptionInfo> figuresOf(const SubscriptionResponse& response) {
    const std::optional<QString> header = response.header("subscription-userinfo");
    if (!header)
        return std::nullopt;
    return api::ProviderSubscriptionInfo::parseHeader(*header);
}

// Upload plus download for the log line; a header can carry sums beyond 64 bits.
qint64 usedBytes(const api::ProviderSubscriptionInfo& figures) {
    qint64 sum = 0;
    if (__builtin_add_overflow(figures.Upload, figures.Download, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// The app would read the first of a repeated top-level key, the core runs the last. Text that is
// no YAML is left to the core's check, which says why.
void refuseRepeatedKeys(const QByteArray& bytes) {
    std::optional<yaml::RepeatedKey> repeated;
    try {
        repeated =
            yaml::findRepeatedTopLevelKey(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const yaml::YamlError&) {
        return;
    }
    if (repeated)
        throw SubscriptionError::invalidConfiguration(
            QStringLiteral("key \"%1\" appears twice")
                .arg(names::shownName(QString::fromStdString(repeated->key))));
}

// Refuses what is no profile of the core's: empty or not UTF-8, node links, sing-box, a web page.
void checkFormat(const QString& path) {
    const std::optional<files::MappedFile> file =
        files::MappedFile::open(path, SubscriptionHttp::kMaxBodyBytes);
    if (!file)
        throw SubscriptionError::networkError("Cannot read " + path);
    // The text is twice the body for a moment: handed back once it is gone.
    const bool large = file->bytes().size() >= api::kLargeTransientBytes;
    const auto returnMemory = qScopeGuard([large] {
        if (large)
            api::returnFreeMemorySoon();
    });
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file->bytes());
    if (decoder.hasError())
        throw SubscriptionError::invalidConfiguration("not UTF-8 text");
    if (text.isEmpty())
        throw SubscriptionError::invalidConfiguration("Empty content");
    if (isNodeSubscription(text))
        throw SubscriptionError::nodeSubscriptionDetected();
    if (isSingBoxFormat(text))
        throw SubscriptionError::singBoxFormatDetected();
    if (isWebPage(text))
        throw SubscriptionError::webPageDetected();
    refuseRepeatedKeys(file->bytes());
}

} // namespace

SubscriptionDownloader::SubscriptionDownloader(SubscriptionStore& store, ProfileValidation validate,
                                               QNetworkAccessManager& network, QString appVersion,
                                               SubscriptionTimeouts timeouts)
    : store_(store)
    , validate_(std::move(validate))
    , network_(network)
    , appVersion_(std::move(appVersion))
    , timeouts_(timeouts) {}

SubscriptionDownloader::~SubscriptionDownloader() {
    *alive_ = false;
}

QString SubscriptionDownloader::userAgent(const QString& appVersion) {
    // The same agent as the runtime configuration's "global-ua".
    return RuntimeConfigGenerator::userAgent(appVersion);
}

const QStringList& SubscriptionDownloader::placeholderNames() {
    static const QStringList names{"My Subscription", "New Subscription", QStringLiteral("订阅"),
                                   QStringLiteral("新订阅"), QString()};
    return names;
}

QCoro::Task<void> SubscriptionDownloader::downloadSubscription(SubscriptionInfo record) {
    const std::optional<QUrl> url = subscriptionUrl(record.url);
    if (!url)
        throw SubscriptionError::invalidURL();
    logDebug(kSubscriptionDownloaderCategory, "Downloading: " + record.name);

    const std::shared_ptr<bool> alive = alive_;
    const bool wasStored = store_.find(record.id) != nullptr;
    QString target;
    QString stagingPath;
    QString folder;
    try {
        target = store_.folder().profilePath(record.profileFileName);
        folder = store_.folder().profilesDirectory();
        stagingPath = folder + "/." + record.profileFileName + "." +
                      QUuid::createUuid().toString(QUuid::Id128).left(8) + ".download";
    } catch (const ProfileError& error) {
        throw SubscriptionError::networkError(error.text());
    }

    // The body goes straight into a copy beside the profile: an answer that never ends is held
    // to a piece in memory, not to the limit. The copy is checked and replaces the profile only
    // when the core accepts it, so a refused update keeps the earlier profile.
    std::optional<files::AtomicFileWriter> staging;
    try {
        staging.emplace(stagingPath);
    } catch (const files::FileError& error) {
        throw cannotSave(error, folder);
    }
    files::AtomicFileWriter* writer = &*staging;
    SubscriptionHttp::BodySink sink = [writer](const QByteArray& piece) { writer->append(piece); };
    SubscriptionHttp http(network_);
    SubscriptionResponse response;
    try {
        response = co_await http.get(*url, userAgent(), timeouts_.download, sink);
    } catch (const files::FileError& error) {
        throw cannotSave(error, folder);
    }
    if (!*alive)
        throw async::CancelledError();

    if (response.status == 0)
        throw SubscriptionError::downloadFailed("Invalid response");
    if (!isSuccess(response.status))
        throw SubscriptionError::downloadFailed("HTTP " + QString::number(response.status));

    try {
        staging->commit();
    } catch (const files::FileError& error) {
        throw cannotSave(error, folder);
    }
    StagedFile staged(stagingPath);
    checkFormat(stagingPath);
    const std::optional<QString> refusal = co_await validate_(staged.path());
    if (!*alive)
        throw async::CancelledError();
    if (refusal)
        throw SubscriptionError::invalidConfiguration(*refusal);

    SubscriptionInfo* stored = store_.find(record.id);
    if (wasStored && !stored) {
        logInfo(kSubscriptionDownloaderCategory, "Removed during download: " + record.name);
        throw SubscriptionError::subscriptionNotFound();
    }
    staged.moveTo(target);
    // The app's own write: the watcher of the selected profile must not take it for an edit
    // (the update's own notice reloads the core once).
    ConfigFileWatcher::noteOwnWrite(target);

    if (stored) {
        if (const auto figures = figuresOf(response)) {
            stored->trafficInfo = storedFigures(*figures);
            logDebug(kSubscriptionDownloaderCategory,
                     "Traffic: " + api::ProviderSubscriptionInfo::formatBytes(usedBytes(*figures)) + " / " +
                         api::ProviderSubscriptionInfo::formatBytes(figures->Total));
        } else {
            stored->trafficInfo.reset();
        }
        const std::optional<QString> name =
            extractSubscriptionName(response.header("Content-Disposition"), response.url, *url);
        if (name && (placeholderNames().contains(stored->name) || stored->name.startsWith("subscription_"))) {
            stored->name = *name;
            logDebug(kSubscriptionDownloaderCategory, "Auto-named: " + *name);
        }
    }
    logInfo(kSubscriptionDownloaderCategory, "Config saved: " + record.profileFileName);
}

QCoro::Task<bool> SubscriptionDownloader::fetchTrafficInfo(QUuid id) {
    const SubscriptionInfo* record = store_.find(id);
    if (!record)
        co_return false;
    const std::optional<QUrl> url = subscriptionUrl(record->url);
    if (!url)
        co_return false;

    const std::shared_ptr<bool> alive = alive_;
    SubscriptionResponse response;
    try {
        SubscriptionHttp http(network_);
        response = co_await http.head(*url, userAgent(), timeouts_.usage);
    } catch (const std::exception&) {
        // Usage figures are extra: the update's own request reports failures, this one only
        // keeps the figures it had.
        co_return false;
    }
    if (!*alive || !isSuccess(response.status))
        co_return false;
    const auto figures = figuresOf(response);
    if (!figures)
        co_return false;
    SubscriptionInfo* stored = store_.find(id);
    if (!stored)
        co_return false;
    stored->trafficInfo = storedFigures(*figures);
    try {
        store_.saveSubscriptions();
    } catch (const std::exception&) {
        co_return false; // logged by the store; the figures are kept for the next save
    }
    co_return true;
}

} // namespace tarnwick::profiles
