/*
 * Reads the number of connections and the two byte totals out of a reply with simdjson's on-demand
 * parser, without building records. A large body first goes to the reading by piece, and scanWhole
 * takes over when that gives nothing; small bodies go straight to scanWhole. A value of the wrong
 * kind counts as 0, while JSON the parser cannot walk gives no figures at all.
 */
#include "common/coreapi/ConnectionStats.h"

#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ThreadParsers.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnwick::api {

namespace {

using namespace simdjson;

// A whole number within 64 bits (5, 5.0 and 5e0 alike), or nothing.
std::optional<qint64> wholeNumber(ondemand::value value) {
    ondemand::json_type type;
    if (value.type().get(type) || type != ondemand::json_type::number)
        return std::nullopt;
    ondemand::number_type numberType;
    if (value.get_number_type().get(numberType))
        return std::nullopt;
    if (numberType == ondemand::number_type::signed_integer) {
        int64_t n = 0;
        if (value.get_int64().get(n))
            return std::nullopt;
        return n;
    }
    // A number written with a fraction or exponent arrives as a double and passes when nothing is
    // lost: 5e0 gives 5, while 5.5 differs from its truncation and gives nothing.
    if (numberType == ondemand::number_type::floating_point_number) {
        double d = 0;
        if (value.get_double().get(d) || !std::isfinite(d) || std::trunc(d) != d)
            return std::nullopt;
        // 2^63 itself is out of range; every double below it converts exactly.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt; // above the signed range
}

// The number of elements when every one is an object; nothing otherwise.
std::optional<qint64> objectCount(ondemand::value value, bool& broken) {
    ondemand::json_type type;
    if (value.type().get(type)) {
        broken = true;
        return std::nullopt;
    }
    if (type != ondemand::json_type::array)
        return std::nullopt;
    ondemand::array array;
    if (value.get_array().get(array)) {
        broken = true;
        return std::nullopt;
    }
    qint64 count = 0;
    bool allObjects = true;
    for (auto element : array) {
        ondemand::value item;
        ondemand::json_type itemType;
        if (element.get(item) || item.type().get(itemType)) {
            broken = true;
            return std::nullopt;
        }
        // The loop goes on after a non-object, so that an error further along the array is still
        // found.
        allObjects = allObjects && itemType == ondemand::json_type::object;
        ++count; // the element is skipped when the loop moves on
    }
    if (!allObjects)
        return std::nullopt;
    return count;
}

// The object is walked in the order of its text, because on-demand values can be read just once
// and only while the parser stands on them.
std::optional<ConnectionStats> scanWhole(const QByteArray& body) {
    const PaddedJson padded(body);
    const OnDemandParserLease lease(body.size());
    ondemand::document document;
    ondemand::object object;
    if (lease.parser().iterate(padded.view()).get(document) || document.get_object().get(object))
        return std::nullopt;
    ConnectionStats stats;
    bool broken = false;
    // A member named twice counts by its first value, as the records decoder reads it.
    bool seenConnections = false, seenDownload = false, seenUpload = false;
    for (auto field : object) {
        std::string_view key;
        ondemand::value value;
        if (field.unescaped_key().get(key) || field.value().get(value))
            return std::nullopt;
        // The exchange runs only when the key matches, so the first "connections" sets its flag
        // and a second one matches no branch and is skipped.
        if (key == "connections" && !std::exchange(seenConnections, true))
            stats.count = objectCount(value, broken).value_or(0);
        else if (key == "downloadTotal" && !std::exchange(seenDownload, true))
            stats.downloadTotal = wholeNumber(value).value_or(0);
        else if (key == "uploadTotal" && !std::exchange(seenUpload, true))
            stats.uploadTotal = wholeNumber(value).value_or(0);
        if (broken)
            return std::nullopt;
    }
    return stats;
}

} // namespace

std::optional<ConnectionStats> scanConnections(const QByteArray& body) {
    // The size test is strict: a body of exactly the limit is read whole. A larger one that the
    // reading by piece declines is gone over a second time here.
    if (body.size() > kThreadParserDocumentsUpTo) {
        if (std::optional<ConnectionStats> stats = scanConnectionsByPiece(body))
            return stats;
    }
    return scanWhole(body);
}

ConnectionStats countConnections(const QByteArray& body) {
    return scanConnections(body).value_or(ConnectionStats{});
}

} // namespace tarnwick::api
