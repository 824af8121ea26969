/*
 * Reads the providers reply in a forward walk over simdjson's on-demand values. fromJson walks the
 * root and the provider map, decodeProvider one provider, and decodeFigures its subscription
 * figures. Members may come in any order, so a walk first collects them and required keys are
 * checked after it. Each level builds its Path from its parent's.
 */
#include "menubar/api/ProviderRecords.h"

#include "menubar/api/OnDemandJson.h"

namespace tarnwick::api {

namespace {

namespace od = fastjson::ondemand;
using fastjson::Path;

ProviderSubscriptionInfo decodeFigures(od::Value value, const Path& path) {
    od::Field<qint64> upload, download, total, expire, reset;
    od::Field<QString> providerName;
    // Keys are compared by exact case, so "upload" is not "Upload" here and goes to od::skip like
    // any unlisted key.
    od::forEachMember(value, path, [&](std::string_view key, od::Value member) {
        const Path at(path, key);
        if (key == "Upload")
            upload.take(member, at);
        else if (key == "Download")
            download.take(member, at);
        else if (key == "Total")
            total.take(member, at);
        else if (key == "Expire")
            expire.take(member, at);
        else if (key == "Reset")
            reset.take(member, at);
        else if (key == "providerName")
            providerName.take(member, at);
        else
            od::skip(member, at);
    });
    ProviderSubscriptionInfo info;
    // These four checks must follow the walk: before it ends, a key not yet met can't be told from
    // a missing one.
    info.Upload = upload.required(path, "Upload");
    info.Download = download.required(path, "Download");
    info.Total = total.required(path, "Total");
    info.Expire = expire.required(path, "Expire");
    // An absent reset becomes 0, which daysUntilReset takes as no reset.
    info.Reset = reset.optional().value_or(0);
    info.providerName = providerName.optional();
    return info;
}

ProviderDetailResponse decodeProvider(od::Value value, const Path& path) {
    od::Field<QString> name, type, vehicleType, updatedAt;
    // Holds a nested record, so it is assigned directly instead of through a Field. A repeated key
    // overwrites the earlier value, and a later null clears it.
    std::optional<ProviderSubscriptionInfo> subscriptionInfo;
    od::forEachMember(value, path, [&](std::string_view key, od::Value member) {
        const Path at(path, key);
        if (key == "name")
            name.take(member, at);
        else if (key == "type")
            type.take(member, at);
        else if (key == "vehicleType")
            vehicleType.take(member, at);
        else if (key == "updatedAt")
            updatedAt.take(member, at);
        else if (key == "subscriptionInfo")
            subscriptionInfo =
                od::isNull(member, at) ? std::nullopt : std::optional(decodeFigures(member, at));
        else
            od::skip(member, at);
    });
    ProviderDetailResponse p;
    p.name = name.required(path, "name");
    p.type = type.required(path, "type");
    p.vehicleType = vehicleType.optional();
    p.updatedAt = updatedAt.optional();
    p.subscriptionInfo = std::move(subscriptionInfo);
    return p;
}

} // namespace

ProvidersResponse ProvidersResponse::fromJson(const QByteArray& bytes) {
    return od::decodeDocument(
        bytes, QStringLiteral("ProvidersResponse"), [](simdjson::ondemand::object root, const Path& path) {
            ProvidersResponse response;
            od::forEachMember(root, path, [&](std::string_view key, od::Value member) {
                const Path at(path, key);
                if (key != "providers") {
                    od::skip(member, at);
                    return;
                }
                // A repeated key counts once, its last value, as Qt's parser keeps it.
                response.providers.reset();
                // Null leaves providers unset, while {} goes on to store an empty map.
                if (od::isNull(member, at))
                    return;
                QMap<QString, ProviderDetailResponse> providers;
                od::forEachMember(member, at, [&](std::string_view name, od::Value provider) {
                    // Provider names are data rather than fixed field names, hence mapKey in place
                    // of the plain constructor.
                    const Path entry = Path::mapKey(at, name);
                    // QMap::insert replaces, so a provider name listed twice keeps its last
                    // record.
                    providers.insert(QString::fromUtf8(name.data(), qsizetype(name.size())),
                                     decodeProvider(provider, entry));
                });
                response.providers = std::move(providers);
            });
            return response;
        });
}

} // namespace tarnwick::api
