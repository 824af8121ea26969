#include "menubar/stats/CoreDnsResolver.h"

#include "menubar/stats/ProxyListReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>

namespace tarnwick::stats {

namespace {

constexpr int kTypeA = 1;

QCoro::Task<std::optional<QString>> resolveWith(std::shared_ptr<api::ClashAPIClient> client, QString host) {
    QList<api::QueryItem> query{{QStringLiteral("name"), host},
                                {QStringLiteral("type"), QStringLiteral("A")}};
    try {
        const QByteArray body = co_await client->request(QStringLiteral("GET"), QStringLiteral("/dns/query"),
                                                         std::nullopt, std::move(query));
        co_return firstARecord(body);
    } catch (const std::exception&) {
        // Logged by the client; an unresolved server is looked up again on the next refresh.
        co_return std::nullopt;
    }
}

} // namespace

std::optional<QString> firstARecord(const QByteArray& answer) {
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue records = doc.object().value(QLatin1String("Answer"));
    if (!records.isArray())
        return std::nullopt;
    for (const QJsonValue& r : records.toArray()) {
        if (!r.isObject())
            continue;
        const QJsonObject o = r.toObject();
        const QJsonValue type = o.value(QLatin1String("type"));
        const QJsonValue data = o.value(QLatin1String("data"));
        if (!type.isDouble() || type.toInt() != kTypeA || !data.isString())
            continue;
        in_addr address{};
        const QString candidate = data.toString();
        const QByteArray text = candidate.toLatin1();
        // inet_pton stops at a NUL: "198.51.100.4\0junk" would pass as an address with its junk.
        if (!text.contains('\0') && ::inet_pton(AF_INET, text.constData(), &address) == 1)
            return candidate;
    }
    return std::nullopt;
}

DnsResolver coreDnsResolver(const api::ClashAPIClient& like) {
    auto client = std::make_shared<api::ClashAPIClient>(
        api::trayClientSettings(like.socketPath(), like.secret(), kDnsQueryTimeout));
    return [client](QString host) { return resolveWith(client, std::move(host)); };
}

} // namespace tarnwick::stats
