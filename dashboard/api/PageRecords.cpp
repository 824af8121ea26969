#include "dashboard/api/PageRecords.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::dashboard {

using api::fastjson::ObjectReader;
using api::fastjson::Path;

namespace {

std::optional<QDateTime> optionalDate(ObjectReader& r, std::string_view key) {
    const std::optional<QString> text = r.optional<QString>(key);
    if (!text)
        return std::nullopt;
    std::optional<QDateTime> date = parseProviderDate(*text);
    if (!date)
        api::fastjson::fail(Path(r.path(), key), QStringLiteral("Cannot decode date: ") + *text);
    return date;
}

SubscriptionInfo decodeSubscription(ObjectReader& r) {
    return {r.required<qint64>("Upload"), r.required<qint64>("Download"), r.required<qint64>("Total"),
            r.required<qint64>("Expire")};
}

ProxyInfo decodeProxyInfo(ObjectReader& r) {
    return {r.required<QString>("name"), r.required<QString>("type"),
            r.optionalRecordList("history", &DelayHistory::decode)};
}

ProxyProviderInfo decodeProxyProvider(ObjectReader& r) {
    ProxyProviderInfo p;
    p.name = r.required<QString>("name");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    p.proxies = r.requiredRecordList("proxies", &decodeProxyInfo);
    p.updatedAt = optionalDate(r, "updatedAt");
    p.subscriptionInfo = r.optionalRecord("subscriptionInfo", &decodeSubscription);
    return p;
}

RuleProviderInfo decodeRuleProvider(ObjectReader& r) {
    RuleProviderInfo p;
    p.name = r.required<QString>("name");
    p.ruleCount = r.required<qint64>("ruleCount");
    p.behavior = r.required<QString>("behavior");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    p.updatedAt = optionalDate(r, "updatedAt");
    return p;
}

RuleInfo decodeRule(ObjectReader& r) {
    return {r.required<QString>("type"), r.optional<QString>("payload"), r.optional<QString>("proxy"),
            r.optional<qint64>("size")};
}

} // namespace

namespace {

ProxyGroupsResponse requiredGroupList(ObjectReader& r) {
    r.requiredPresent("proxies");
    std::optional<QList<ProxyGroupNode>> groups = r.optionalRecordList("proxies", &ProxyGroupNode::decode);
    return ProxyGroupsResponse{groups.value_or(QList<ProxyGroupNode>())};
}

} // namespace

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), &requiredGroupList);
}

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes, api::fastjson::StringPool& pool) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), pool,
                                       &requiredGroupList);
}

ProxyProvidersResponse ProxyProvidersResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyProvidersResponse"), [](ObjectReader& r) {
        r.requiredPresent("providers");
        ProxyProvidersResponse response;
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeProxyProvider);
        return response;
    });
}

RuleProvidersResponse RuleProvidersResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RuleProvidersResponse"), [](ObjectReader& r) {
        r.requiredPresent("providers");
        RuleProvidersResponse response;
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeRuleProvider);
        return response;
    });
}

QString RuleInfo::id() const {
    return type + QLatin1Char('-') + payload.value_or(QString()) + QLatin1Char('-') +
           proxy.value_or(QString());
}

RulesResponse RulesResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RulesResponse"), [](ObjectReader& r) {
        return RulesResponse{r.requiredRecordList("rules", &decodeRule)};
    });
}

namespace {

// Digits at [from, from + count) as a number, or -1.
int digitsAt(const QString& text, qsizetype from, qsizetype count) {
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<QDateTime> parseProviderDate(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss[.f{1,9}](Z|±HH:mm), read by hand: thousands of rows are parsed at once.
    const qsizetype n = text.size();
    if (n < 20 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') ||
        text.at(10) != QLatin1Char('T') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    qsizetype at = 19;
    int millis = 0;
    if (text.at(at) == QLatin1Char('.')) {
        qsizetype digits = 0;
        ++at;
        while (at < n && text.at(at).isDigit() && text.at(at).unicode() < 128) {
            if (digits < 3)
                millis = millis * 10 + (text.at(at).unicode() - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 9)
            return std::nullopt;
        for (qsizetype i = digits; i < 3; ++i)
            millis *= 10;
    }
    qint64 offsetSeconds = 0;
    if (at + 1 == n && text.at(at) == QLatin1Char('Z')) {
        offsetSeconds = 0;
    } else if (at + 6 == n && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-')) &&
               text.at(at + 3) == QLatin1Char(':')) {
        const int oh = digitsAt(text, at + 1, 2), om = digitsAt(text, at + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 60 + om) * 60 * (text.at(at) == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const qint64 secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return QDateTime::fromMSecsSinceEpoch(secs * 1000 + millis, Qt::UTC);
}

} // namespace tarnwick::dashboard
