/*
 * Converts the feed's JSON into release records and back, and builds the states the update window
 * shows. decodeOne and decodeList both go through decodeRelease, so a release is read by the same
 * rules whether it comes alone or in a list. Decoding is all or nothing: the first bad value
 * throws and no partial record is returned. The state factories each start from a default
 * UpdateCheckState and fill in just what their kind uses.
 */
#include "menubar/update/ReleaseRecords.h"

#include "common/json/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tarnwick::update {

namespace {

// ISO 8601 internet form to the second, with "Z" or an offset; fractional seconds are refused.
QDateTime decodeDate(const QJsonValue& value, const QString& path) {
    const QString text = json::decodeValue<QString>(value, path);
    // The shape is tested first because Qt::ISODate alone accepts more, such as a date without a
    // time or zone.
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)");
    QDateTime date;
    if (form.match(text).hasMatch())
        date = QDateTime::fromString(text, Qt::ISODate);
    // Catches both a text of the wrong shape, for which `date` was left unset, and one of the
    // right shape that names no real date, such as a month 13.
    if (!date.isValid())
        throw json::JsonDecodeError(path, QStringLiteral("not an ISO 8601 date: ") + text);
    return date;
}

ReleaseAsset decodeAsset(json::JsonObjectReader& r) {
    ReleaseAsset asset;
    asset.name = r.required<QString>("name");
    asset.browserDownloadUrl = r.required<QString>("browser_download_url");
    return asset;
}

GitHubRelease decodeRelease(json::JsonObjectReader& r) {
    GitHubRelease release;
    release.tagName = r.required<QString>("tag_name");
    release.name = r.required<QString>("name");
    release.body = r.optional<QString>("body");
    release.htmlUrl = r.required<QString>("html_url");
    // Read by way of decodeDate because the text needs its own check; pathOf lets the error name
    // the exact key. Without the key the field stays empty, and releaseRows later puts the time of
    // the check there.
    if (r.has("published_at"))
        release.publishedAt = decodeDate(r.object().value("published_at"), r.pathOf("published_at"));
    release.prerelease = r.required<bool>("prerelease");
    // Runs decodeAsset on each element, so one asset without a name or address fails the whole
    // release. The key itself must be there too.
    release.assets = r.requiredList("assets", &decodeAsset);
    return release;
}

} // namespace

GitHubRelease GitHubRelease::decodeOne(const QByteArray& bytes) {
    json::JsonObjectReader reader(json::parseJsonObject(bytes, QStringLiteral("release")),
                                  QStringLiteral("release"));
    return decodeRelease(reader);
}

QList<GitHubRelease> GitHubRelease::decodeList(const QByteArray& bytes) {
    const QJsonArray array = json::parseJsonArray(bytes, QStringLiteral("releases"));
    QList<GitHubRelease> releases;
    releases.reserve(array.size());
    // The records keep the feed's order, which orderReleases relies on for equal versions. The
    // index goes into the path, so an error tells which element was bad.
    for (qsizetype i = 0; i < array.size(); ++i) {
        json::JsonObjectReader reader(array.at(i), json::indexPath(QStringLiteral("releases"), i));
        releases.append(decodeRelease(reader));
    }
    return releases;
}

// Writes what decodeOne reads back. A body that is present but empty is still written, so it does
// not turn into a missing one.
QByteArray GitHubRelease::encode() const {
    QJsonObject object;
    object.insert("tag_name", tagName);
    object.insert("name", name);
    if (body)
        object.insert("body", *body);
    object.insert("html_url", htmlUrl);
    // Converted to UTC, so 14:00 at +02:00 is written as 12:00 with "Z". Qt::ISODate leaves out
    // fractions of a second, which decodeDate would refuse.
    if (publishedAt)
        object.insert("published_at", publishedAt->toUTC().toString(Qt::ISODate));
    object.insert("prerelease", prerelease);
    QJsonArray list;
    for (const ReleaseAsset& asset : assets)
        list.append(QJsonObject{{"name", asset.name}, {"browser_download_url", asset.browserDownloadUrl}});
    object.insert("assets", list);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

UpdateCheckState UpdateCheckState::upToDate(const QString& currentVersion) {
    UpdateCheckState state;
    state.kind = Kind::upToDate;
    state.currentVersion = currentVersion;
    return state;
}

// Four texts of the same type in a row: swapped arguments compile without complaint, so callers
// have to keep this order.
UpdateCheckState UpdateCheckState::updateAvailable(const QString& currentVersion,
                                                   const QString& latestVersion, const QString& releaseNotes,
                                                   const QString& downloadURL) {
    UpdateCheckState state;
    state.kind = Kind::updateAvailable;
    state.currentVersion = currentVersion;
    state.latestVersion = latestVersion;
    state.releaseNotes = releaseNotes;
    state.downloadURL = downloadURL;
    return state;
}

// `progress` is stored as given and is not worked out from the two byte counts; the caller keeps
// the three in step.
UpdateCheckState UpdateCheckState::downloading(double progress, qint64 downloadedBytes, qint64 totalBytes) {
    UpdateCheckState state;
    state.kind = Kind::downloading;
    state.progress = progress;
    state.downloadedBytes = downloadedBytes;
    state.totalBytes = totalBytes;
    return state;
}

UpdateCheckState UpdateCheckState::installing(const QString& status) {
    UpdateCheckState state;
    state.kind = Kind::installing;
    state.status = status;
    return state;
}

// `kind` has to be set here as in the other factories, because a default state means "checking".
UpdateCheckState UpdateCheckState::error(const QString& message) {
    UpdateCheckState state;
    state.kind = Kind::error;
    state.message = message;
    return state;
}

} // namespace tarnwick::update
