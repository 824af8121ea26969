/*
 * Supplies the updater tests with release records, canned HTTP responses, checker options and
 * archives. Bytes from makeArchive go to publishArchive, and the assets it returns have to be put
 * into a release before setReleases or setLatest, which encode the record at the time of the call.
 * The options point the checker at the feed's local server.
 */
#include "tests/menubar/update/UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace tarnwick::test {

update::GitHubRelease release(const QString& tag, bool prerelease, std::optional<QString> body) {
    update::GitHubRelease r;
    r.tagName = tag;
    r.name = tag;
    r.body = std::move(body);
    r.htmlUrl = "https://example.org/releases/" + tag;
    // Each release gets the same instant, so a test in which dates matter has to set publishedAt
    // itself.
    r.publishedAt = QDateTime(QDate(2025, 3, 5), QTime(10, 0), Qt::UTC);
    r.prerelease = prerelease;
    return r;
}

update::ReleaseFeedSettings LocalReleaseFeed::settings() const {
    update::ReleaseFeedSettings feed;
    feed.apiBase = server.url(QString());
    return feed;
}

void LocalReleaseFeed::setReleases(const QList<update::GitHubRelease>& releases, int status) {
    QJsonArray array;
    // encode() yields JSON text, so it is parsed back into an object; appended as it is, it could
    // not become an element of the array.
    for (const update::GitHubRelease& r : releases)
        array.append(QJsonDocument::fromJson(r.encode()).object());
    server.setResponse(kReleasesPath, {status, QJsonDocument(array).toJson(), "application/json"});
}

void LocalReleaseFeed::setLatest(const update::GitHubRelease& release, int status) {
    server.setResponse(kLatestPath, {status, release.encode(), "application/json"});
}

QList<update::ReleaseAsset> LocalReleaseFeed::publishArchive(const QString& name, const QByteArray& bytes,
                                                             std::optional<QByteArray> checksum,
                                                             bool withChecksum) {
    const QString path = "/download/" + name;
    server.setResponse(path, {200, bytes, "application/gzip"});
    QList<update::ReleaseAsset> assets{{name, server.url(path)}};
    if (withChecksum) {
        // A given checksum is served unverified, which lets a test publish one that does not match
        // the bytes.
        const QByteArray digest =
            checksum.value_or(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // The sha256sum layout: hex digest, two spaces, file name, newline. For a.tar.gz it is
        // served at /download/a.tar.gz.sha256.
        server.setResponse(path + ".sha256", {200, digest + "  " + name.toUtf8() + "\n", "text/plain"});
        assets.append({name + ".sha256", server.url(path + ".sha256")});
    }
    return assets;
}

update::UpdateCheckerOptions checkerOptions(const LocalReleaseFeed& feed, QNetworkAccessManager& network,
                                            async::Clock& clock) {
    update::UpdateCheckerOptions options;
    options.feed = feed.settings();
    // Only the addresses are kept here, so the network manager and the clock must outlive whatever
    // uses the options.
    options.network = &network;
    options.clock = &clock;
    options.runningVersion = [] { return QStringLiteral("1.0.0"); };
    options.includeBeta = [] { return false; };
    options.architecture = QStringLiteral("x86_64");
    return options;
}

update::UpdateCheckerOptions installingOptions(const LocalReleaseFeed& feed, QNetworkAccessManager& network,
                                               async::Clock& clock, const QString& prefix,
                                               const QString& temporary) {
    update::UpdateCheckerOptions options = checkerOptions(feed, network, clock);
    options.appExecutablePath = prefix + QStringLiteral("/bin/Tarnwick");
    options.installPrefix = prefix;
    options.temporaryFolder = temporary;
    return options;
}

QString failureText(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, so the empty case returns first.
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QByteArray makeArchive(const QString& root, const QStringList& entries, const QStringList& extra) {
    QTemporaryDir out;
    const QString archive = out.filePath("a.tar.gz");
    // -C makes the entry names relative to root, and -P keeps tar from stripping a leading slash.
    // The extra options go before the entries.
    QStringList arguments{"-c", "-z", "-P", "-f", archive, "-C", root};
    arguments += extra;
    arguments += entries;
    QProcess tar;
    tar.start("/usr/bin/tar", arguments);
    // waitForFinished also returns false when tar could not be started.
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        throw std::runtime_error("tar failed: " + tar.readAllStandardError().toStdString());
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("archive not written");
    // The bytes are read out before the temporary folder is deleted on return.
    return file.readAll();
}

QCoro::Task<void> RecordingRestartHost::stopKernel() {
    calls.append("stopKernel");
    co_return;
}

QCoro::Task<void> RecordingRestartHost::restoreSystemNetworkSettings() {
    calls.append("restoreNetwork");
    co_return;
}

} // namespace tarnwick::test
