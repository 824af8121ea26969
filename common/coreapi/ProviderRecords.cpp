/*
 * Decodes provider replies in one of two ways and parses the dates they carry. The full reader
 * asks an ObjectReader for members by key, so its code does not follow the order of the text. The
 * other reader is driven by the text: a callback gets the members as the walk reaches them,
 * collects them in local Field objects or skips them, and the required ones are checked once the
 * walk is over. Both fill the same ProxyProvidersResponse; what the shorter reading leaves out
 * stays at its default. Only the full reader turns a date text into a QDateTime.
 */
#include "common/coreapi/ProviderRecords.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/OnDemandJson.h"

namespace tarnwick::api {

namespace {

using fastjson::ObjectReader;
using fastjson::Path;
namespace od = fastjson::ondemand;

// The values are placed by position, so their order must match the first four fields of
// SubscriptionInfo; reset is left at its default of 0.
SubscriptionInfo decodeSubscription(ObjectReader& r) {
    return {r.required<qint64>("Upload"), r.required<qint64>("Download"), r.required<qint64>("Total"),
            r.required<qint64>("Expire")};
}

ProxyInfo decodeProxyInfo(ObjectReader& r) {
    return {r.required<QString>("name"), r.required<QString>("type"),
            r.optionalRecordList("history", &DelayHistory::decode)};
}

ProxyProviderInfo decodeFullProvider(ObjectReader& r) {
    ProxyProviderInfo p;
    p.name = r.required<QString>("name");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    p.proxies = r.requiredRecordList("proxies", &decodeProxyInfo);
    p.updatedAt = readProviderDate(r, "updatedAt");
    p.subscriptionInfo = r.optionalRecord("subscriptionInfo", &decodeSubscription);
    return p;
}

// providerName is taken only so that a wrong type fails the reply; its text is dropped.
SubscriptionInfo decodeFigures(od::Value value, const Path& path) {
    od::Field<qint64> upload, download, total, expire, reset;
    od::Field<QString> providerName;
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
    // The checks wait for the end of the walk because a key may come last in the text. A wrong
    // type found on the way is therefore reported before a missing key.
    SubscriptionInfo info;
    info.upload = upload.required(path, "Upload");
    info.download = download.required(path, "Download");
    info.total = total.required(path, "Total");
    info.expire = expire.required(path, "Expire");
    info.reset = reset.optional().value_or(0);
    return info;
}

// The node list has no branch of its own and falls to skip, which still checks its JSON. updatedAt
// is read as a string for its type alone, so p.updatedAt stays empty.
ProxyProviderInfo decodeProviderWithoutNodes(od::Value value, const Path& path) {
    od::Field<QString> name, type, vehicleType, updatedAt;
    std::optional<SubscriptionInfo> subscriptionInfo;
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
    ProxyProviderInfo p;
    p.name = name.required(path, "name");
    p.type = type.required(path, "type");
    p.vehicleType = vehicleType.optional().value_or(QString());
    // The last occurrence of a repeated key stands: a later null clears earlier figures, and a
    // later object replaces them whole.
    p.subscriptionInfo = std::move(subscriptionInfo);
    return p;
}

} // namespace

ProxyProvidersResponse ProxyProvidersResponse::fromJson(const QByteArray& bytes) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxyProvidersResponse"), [](ObjectReader& r) {
        // A missing key fails here, while a null passes and leaves the map empty; hence the second
        // test before the map is read.
        r.requiredPresent("providers");
        ProxyProvidersResponse response;
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeFullProvider);
        return response;
    });
}

ProxyProvidersResponse ProxyProvidersResponse::fromJsonWithoutNodes(const QByteArray& bytes) {
    // Named as the tray's log has always named it.
    return od::decodeDocument(
        bytes, QStringLiteral("ProvidersResponse"), [](simdjson::ondemand::object root, const Path& path) {
            ProxyProvidersResponse response;
            od::forEachMember(root, path, [&](std::string_view key, od::Value member) {
                const Path at(path, key);
                if (key != "providers") {
                    od::skip(member, at);
                    return;
                }
                // A repeated key counts once, its last value, as Qt's parser keeps it.
                response.providers.clear();
                // The map was cleared first, so a null after an earlier object also ends as no
                // providers.
                if (od::isNull(member, at))
                    return;
                od::forEachMember(member, at, [&](std::string_view name, od::Value provider) {
                    const Path entry = Path::mapKey(at, name);
                    // insert replaces an entry of the same name, so a provider listed twice keeps
                    // its last record, though the earlier one must decode too.
                    response.providers.insert(QString::fromUtf8(name.data(), qsizetype(name.size())),
                                              decodeProviderWithoutNodes(provider, entry));
                });
            });
            return response;
        });
}

ProxyProvidersResponse ProxyProvidersResponse::fromJson(const QByteArray& bytes, ProviderReading reading) {
    return reading == ProviderReading::full ? fromJson(bytes) : fromJsonWithoutNodes(bytes);
}

namespace {

// Digits at [from, from + count) as a number, or -1.
int digitsAt(const QString& text, qsizetype from, qsizetype count) {
    // Callers make sure that from + count lies within the text. With at most four digits the int
    // cannot overflow: "07" gives 7, "7:" gives -1.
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
    // 20 is the shortest form, 19 characters up to the seconds and a "Z"; the test comes first so
    // that the fixed positions read below, up to 19, exist.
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
        // isDigit also accepts digits of other scripts; the limit of 128 leaves '0' to '9', for
        // which the subtraction below holds.
        while (at < n && text.at(at).isDigit() && text.at(at).unicode() < 128) {
            // Digits after the third are counted but cut off, not rounded: ".1239" gives 123.
            if (digits < 3)
                millis = millis * 10 + (text.at(at).unicode() - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 9)
            return std::nullopt;
        // Short fractions are scaled up to milliseconds: ".5" goes from 5 to 50 to 500.
        for (qsizetype i = digits; i < 3; ++i)
            millis *= 10;
    }
    qint64 offsetSeconds = 0;
    // The length is compared before the character is read, since a fraction may run to the end of
    // the text and leave at == n. The exact match also refuses anything after the zone.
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
    // isValid refuses days the calendar lacks, such as 30 February; a leap second, written as 60,
    // is refused as well.
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // The offset is subtracted because a zone ahead of UTC shows a later clock.
    // 1970-01-02T01:00:00+02:00 gives 86400 + 3600 - 7200 = 82800, which is 23:00 UTC the day
    // before.
    const qint64 secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return QDateTime::fromMSecsSinceEpoch(secs * 1000 + millis, Qt::UTC);
}

// An absent date gives nothing, but a text that is there and does not parse is an error that names
// the key and quotes the text.
std::optional<QDateTime> readProviderDate(fastjson::ObjectReader& r, std::string_view key) {
    const std::optional<QString> text = r.optional<QString>(key);
    if (!text)
        return std::nullopt;
    std::optional<QDateTime> date = parseProviderDate(*text);
    if (!date)
        fastjson::fail(Path(r.path(), key), QStringLiteral("Cannot decode date: ") + *text);
    return date;
}

} // namespace tarnwick::api
