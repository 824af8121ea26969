// The canonical JSON writer: any value Qt reads is written so that it reads back as the same
// value, and equal values give the same bytes; the indented form reads back equal too.
#include "common/json/JsonWriter.h"
#include "fuzz/support/FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

using namespace tarnwick;

namespace {

// Numbers that are not finite are written as null, and Qt reads large integers as doubles.
bool sameValue(const QJsonValue& a, const QJsonValue& b) {
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble() || (std::isnan(a.toDouble()) && std::isnan(b.toDouble()));
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i]))
                return false;
        }
        return true;
    }
    if (a.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            if (!sameValue(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    return a == b;
}

QJsonValue read(const QByteArray& bytes, bool* ok) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    *ok = error.error == QJsonParseError::NoError;
    if (document.isArray())
        return document.array();
    return document.object();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool ok = false;
    const QJsonValue value = read(fuzz::bytesOf(data, size), &ok);
    if (!ok)
        return 0;
    const QByteArray canonical = json::canonicalJson(value);
    bool again = false;
    const QJsonValue reread = read(canonical, &again);
    fuzz::require(again, "canonical output is JSON");
    fuzz::require(sameValue(reread, value), "canonical output reads back as the same value");
    fuzz::require(json::canonicalJson(reread) == canonical, "equal values give the same bytes");
    if (value.isObject()) {
        const QJsonValue pretty = read(json::prettyJson(value.toObject()), &again);
        fuzz::require(again && sameValue(pretty, value), "indented output reads back as the same value");
    }
    return 0;
}
