/*
 * Decodes the "/connections" reply through three nested decoders. ConnectionsResponse::fromJson
 * starts at the root object, whose decode hands each list entry to ConnectionInfo::decode, which
 * in turn hands the nested "metadata" object to ConnectionMetadata::decode.
 */
#include "menubar/api/ConnectionRecords.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::api {

ConnectionMetadata ConnectionMetadata::decode(fastjson::ObjectReader& r) {
    ConnectionMetadata m;
    m.network = r.optional<QString>("network");
    m.type = r.optional<QString>("type");
    m.sourceIP = r.optional<QString>("sourceIP");
    m.destinationIP = r.optional<QString>("destinationIP");
    m.sourcePort = r.optional<QString>("sourcePort");
    m.destinationPort = r.optional<QString>("destinationPort");
    m.host = r.optional<QString>("host");
    m.dnsMode = r.optional<QString>("dnsMode");
    m.processPath = r.optional<QString>("processPath");
    m.remoteDestination = r.optional<QString>("remoteDestination");
    return m;
}

ConnectionInfo ConnectionInfo::decode(fastjson::ObjectReader& r) {
    ConnectionInfo c;
    // The one required key in these records: an entry without it fails the decode, whereas a
    // missing figure or text just stays unset.
    c.id = r.required<QString>("id");
    // No metadata leaves this unset, which is not the same as an empty object: that gives a record
    // whose ten fields are unset.
    c.metadata = r.optionalRecord("metadata", &ConnectionMetadata::decode);
    c.upload = r.optional<qint64>("upload");
    c.download = r.optional<qint64>("download");
    c.start = r.optional<QString>("start");
    c.chains = r.optionalList<QString>("chains");
    c.rule = r.optional<QString>("rule");
    c.rulePayload = r.optional<QString>("rulePayload");
    c.maxUploadRate = r.optional<qint64>("maxUploadRate");
    c.maxDownloadRate = r.optional<qint64>("maxDownloadRate");
    return c;
}

ConnectionsResponse ConnectionsResponse::decode(fastjson::ObjectReader& r) {
    ConnectionsResponse c;
    // Unset rather than empty when the core sends null, so test it before iterating.
    c.connections = r.optionalRecordList("connections", &ConnectionInfo::decode);
    c.downloadTotal = r.optional<qint64>("downloadTotal");
    c.uploadTotal = r.optional<qint64>("uploadTotal");
    c.memory = r.optional<qint64>("memory");
    return c;
}

ConnectionsResponse ConnectionsResponse::fromJson(const QByteArray& bytes) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ConnectionsResponse"), &ConnectionsResponse::decode);
}

} // namespace tarnwick::api
