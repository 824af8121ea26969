/*
 * Turns the JSON of a connections reply into records, field by field, through one object reader.
 * fromJson hands the bytes to the fast decoder, which calls back into ConnectionsResponse::decode;
 * that passes ConnectionInfo::decode for the list's elements, which in turn passes
 * ConnectionMetadata::decode for the nested object. The decode functions hold no state of their
 * own, so the reader carries the position and any failure.
 */
#include "common/coreapi/ConnectionRecords.h"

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
    m.process = r.optional<QString>("process");
    m.processPath = r.optional<QString>("processPath");
    m.sniffHost = r.optional<QString>("sniffHost");
    m.remoteDestination = r.optional<QString>("remoteDestination");
    m.uid = r.optional<qint64>("uid");
    m.inboundIP = r.optional<QString>("inboundIP");
    m.inboundPort = r.optional<QString>("inboundPort");
    m.inboundName = r.optional<QString>("inboundName");
    return m;
}

// "id" is the one field read as required; the others stay empty optionals when the reply leaves
// them out.
ConnectionInfo ConnectionInfo::decode(fastjson::ObjectReader& r) {
    ConnectionInfo c;
    c.id = r.required<QString>("id");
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

// The fields are listed by hand, unlike the defaulted operator==, so a field added to the record
// must be added here too, or a change in it goes unnoticed. Two records that differ just in
// upload, say 10 and 20, are equal here and unequal by ==.
bool ConnectionInfo::sameButCounters(const ConnectionInfo& other) const {
    return id == other.id && metadata == other.metadata && start == other.start && chains == other.chains &&
           rule == other.rule && rulePayload == other.rulePayload && maxUploadRate == other.maxUploadRate &&
           maxDownloadRate == other.maxDownloadRate;
}

// An absent list stays an empty optional, distinct from a list with no elements.
ConnectionsResponse ConnectionsResponse::decode(fastjson::ObjectReader& r) {
    ConnectionsResponse c;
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
