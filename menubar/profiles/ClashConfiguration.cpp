/*
 * Converts the configuration record to and from JSON, supplies its defaults and derives the
 * selected profile's path and the dashboard address from it. toJson and fromJson must stay in
 * step: a key that fromJson requires but toJson does not write would make every saved record
 * unreadable. Paths are only composed here; nothing checks that the files exist.
 */
#include "menubar/profiles/ClashConfiguration.h"

#include "common/json/JsonReader.h"
#include "common/paths/AppPaths.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/RuntimeSecret.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick::profiles {

namespace {

const QString kPath = QStringLiteral("ClashConfiguration");

// Catching the error here lets defaults() return a record even when no socket path can be had.
QString appSocketPath() {
    try {
        return paths::coreSocketPath();
    } catch (const Error& error) {
        // The runtime folder is not ours: no socket there can be trusted, so connections fail.
        logError(QStringLiteral("Config"),
                 QStringLiteral("Socket path failed: ") + QString::fromStdString(error.logText()));
        return QString();
    }
}

} // namespace

ClashConfiguration ClashConfiguration::defaults(const DataFolder& folder) {
    // The fields not set below keep their initial values: the local API address, an empty secret,
    // no selection and no subscriptions.
    ClashConfiguration configuration;
    configuration.socketPath = appSocketPath();
    configuration.mihomoPath = folder.corePath();
    return configuration;
}

std::optional<QString> ClashConfiguration::selectedConfigPath(const DataFolder& folder) const {
    // The name comes from stored data and is about to be joined to a folder, so one that is not a
    // bare file name is treated like no selection.
    if (!selectedConfigName || !isBareFileName(*selectedConfigName))
        return std::nullopt;
    return folder.profilePath(*selectedConfigName);
}

ProfileSource ClashConfiguration::sourceOf(const QString& fileName) const {
    return profileSources.value(fileName, ProfileSource::local());
}

QByteArray ClashConfiguration::toJson() const {
    QJsonArray list;
    for (const SubscriptionInfo& info : subscriptions)
        list.append(encodeSubscriptionInfo(info));
    QJsonObject sources;
    for (auto it = profileSources.begin(); it != profileSources.end(); ++it)
        sources.insert(it.key(), it.value().toJson());
    QJsonObject object{
        {QStringLiteral("socketPath"), socketPath}, {QStringLiteral("apiURL"), apiURL},
        {QStringLiteral("secret"), secret},         {QStringLiteral("mihomoPath"), mihomoPath},
        {QStringLiteral("subscriptions"), list},    {QStringLiteral("profileSources"), sources},
    };
    // Left out rather than written as null; fromJson reads the missing key back as no selection.
    if (selectedConfigName)
        object.insert(QStringLiteral("selectedConfigName"), *selectedConfigName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ClashConfiguration ClashConfiguration::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, kPath, [](json::JsonObjectReader& r) {
        ClashConfiguration c;
        c.socketPath = r.required<QString>(QStringLiteral("socketPath"));
        c.apiURL = r.required<QString>(QStringLiteral("apiURL"));
        c.secret = r.required<QString>(QStringLiteral("secret"));
        c.mihomoPath = r.required<QString>(QStringLiteral("mihomoPath"));
        c.selectedConfigName = r.optional<QString>(QStringLiteral("selectedConfigName"));
        const QList<QJsonObject> subscriptions = r.requiredList<QJsonObject>(QStringLiteral("subscriptions"));
        for (qsizetype i = 0; i < subscriptions.size(); ++i) {
            // The path passed along includes the index, so the nested decoder knows which list
            // element it is reading.
            c.subscriptions.append(decodeSubscriptionInfo(
                subscriptions[i], json::indexPath(r.pathOf(QStringLiteral("subscriptions")), i)));
        }
        c.profileSources =
            r.requiredMap(QStringLiteral("profileSources"), [](const QJsonValue& v, const QString& p) {
                return ProfileSource::fromJson(v, p);
            });
        return c;
    });
}

std::optional<QUrl> ClashConfiguration::webDashboardURL(const RuntimeSecret& secret) {
    // The secret is read at the time of the call; a URL built earlier keeps the old one after a
    // change.
    return webDashboardURL(secret.get());
}

std::optional<QUrl> ClashConfiguration::webDashboardURL(const std::optional<QString>& currentSecret) {
    const QString host = QStringLiteral("127.0.0.1");
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(kControllerPort);
    url.setPath(QStringLiteral("/ui/zashboard/"));
    // The query as text, decoded; the fragment encodes what it may not hold.
    QString query =
        QStringLiteral("hostname=") + host + QStringLiteral("&port=") + QString::number(kControllerPort);
    if (currentSecret && !currentSecret->isEmpty())
        query += QStringLiteral("&secret=") + *currentSecret;
    // A browser keeps the fragment to itself, so the secret is not part of the HTTP request for
    // the page. DecodedMode takes a percent sign literally: the secret a%41 is encoded as a%2541,
    // where the tolerant mode would take %41 for an escape.
    url.setFragment(QStringLiteral("/setup?") + query, QUrl::DecodedMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace tarnwick::profiles
