#include "menubar/profiles/TrafficFigures.h"

#include "common/json/JsonReader.h"

namespace tarnwick::profiles {

QJsonObject encodeTrafficFigures(const ProviderSubscriptionInfo& info) {
    QJsonObject object{
        {QStringLiteral("Upload"), info.Upload}, {QStringLiteral("Download"), info.Download},
        {QStringLiteral("Total"), info.Total},   {QStringLiteral("Expire"), info.Expire},
        {QStringLiteral("Reset"), info.Reset},
    };
    if (info.providerName)
        object.insert(QStringLiteral("providerName"), *info.providerName);
    return object;
}

ProviderSubscriptionInfo decodeTrafficFigures(const QJsonObject& object, const QString& path) {
    const json::JsonObjectReader r(object, path);
    ProviderSubscriptionInfo info;
    info.Upload = r.required<qint64>(QStringLiteral("Upload"));
    info.Download = r.required<qint64>(QStringLiteral("Download"));
    info.Total = r.required<qint64>(QStringLiteral("Total"));
    info.Expire = r.required<qint64>(QStringLiteral("Expire"));
    info.Reset = r.optional<qint64>(QStringLiteral("Reset")).value_or(0);
    info.providerName = r.optional<QString>(QStringLiteral("providerName"));
    return info;
}

} // namespace tarnwick::profiles
