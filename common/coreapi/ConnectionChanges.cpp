#include "common/coreapi/ConnectionChanges.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/json/JsonDecodeError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarnwick::api {

namespace {

using namespace simdjson;

// Anything the quick pass does not follow: the reply is decoded whole instead, which gives the
// decoder's own answer (its records or its error).
struct QuickPassMiss {};

void missUnless(bool ok) {
    if (!ok)
        throw QuickPassMiss{};
}

// 64-bit hash of a connection's text without its counters (MurmurHash64A's mixing); 0 is kept
// for "unknown".
class ShapeHash {
public:
    void add(const char* data, std::size_t size) {
        constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
        mixIn(size);
        while (size >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data, 8);
            mixIn(word);
            data += 8;
            size -= 8;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, data, size);
        h_ = (h_ ^ tail) * m;
    }
    std::uint64_t value() const {
        constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
        std::uint64_t h = h_;
        h ^= h >> 47;
        h *= m;
        h ^= h >> 47;
        return h == 0 ? 1 : h;
    }

private:
    void mixIn(std::uint64_t k) {
        constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
        k *= m;
        k ^= k >> 47;
        k *= m;
        h_ ^= k;
        h_ *= m;
    }
    std::uint64_t h_ = 0x9e3779b97f4a7c15ULL;
};

// A counter's place in the connection's text and what it holds.
struct CounterToken {
    const char* at = nullptr;
    std::size_t size = 0;
    std::optional<qint64> value;
};

// Reads a counter as a plain whole number or null; false for anything else (5.0, 1e3, a text),
// which the decoder then judges.
bool readPlainCounter(ondemand::value value, CounterToken& token) {
    const std::string_view raw = value.raw_json_token();
    token.at = raw.data();
    token.size = raw.size();
    bool isNull = false;
    if (value.is_null().get(isNull))
        return false;
    if (isNull)
        return true;
    int64_t n = 0;
    if (value.get_int64().get(n))
        return false;
    token.value = n;
    return true;
}

// The text of [begin, end) but for the counters' tokens, with their places.
std::uint64_t shapeOf(const char* begin, const char* end, CounterToken a, CounterToken b) {
    if (a.at && b.at && b.at < a.at)
        std::swap(a, b);
    ShapeHash hash;
    const char* from = begin;
    for (const CounterToken& t : {a, b}) {
        if (!t.at)
            continue;
        // Each piece with its length: a counter growing a digit moves the rest but changes none.
        hash.add(from, std::size_t(t.at - from));
        from = t.at + t.size;
    }
    hash.add(from, std::size_t(end - from));
    return hash.value();
}

// The key a top-level member is checked under; members the records do not read go under one
// name the decoder ignores, so they are checked as JSON but mean nothing.
std::string_view checkedKeyOf(std::string_view key) {
    if (key == "downloadTotal" || key == "uploadTotal" || key == "memory")
        return key;
    return "_";
}

// A top-level value's text as it stands in the reply.
std::string_view rawValue(ondemand::value value) {
    ondemand::json_type type;
    missUnless(!value.type().get(type));
    std::string_view raw;
    if (type == ondemand::json_type::object) {
        ondemand::object object;
        missUnless(!value.get_object().get(object) && !object.raw_json().get(raw));
    } else if (type == ondemand::json_type::array) {
        ondemand::array array;
        missUnless(!value.get_array().get(array) && !array.raw_json().get(raw));
    } else {
        raw = value.raw_json_token();
    }
    return raw;
}

// countConnections' reading of a whole number (5, 5.0 and 5e0 alike, within 64 bits), from a
// parsed document.
std::optional<qint64> changesWholeNumber(dom::element value) {
    if (value.is_int64())
        return value.get_int64().value_unsafe();
    if (!value.is_double())
        return std::nullopt; // a text, or above the signed range
    const double d = value.get_double().value_unsafe();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

// countConnections of a reply that parsed: the same figures, without a second pass over its text.
ConnectionStats changesStatsOf(dom::element document) {
    ConnectionStats stats;
    dom::object object;
    if (document.get_object().get(object))
        return stats;
    // A member named twice counts by its first value.
    bool seenConnections = false, seenDownload = false, seenUpload = false;
    for (const dom::key_value_pair field : object) {
        if (field.key == "connections" && !std::exchange(seenConnections, true)) {
            dom::array list;
            if (field.value.get_array().get(list))
                continue;
            qint64 count = 0;
            bool allObjects = true;
            for (const dom::element item : list) {
                allObjects = allObjects && item.is_object();
                ++count;
            }
            stats.count = allObjects ? count : 0;
        } else if (field.key == "downloadTotal" && !std::exchange(seenDownload, true)) {
            stats.downloadTotal = changesWholeNumber(field.value).value_or(0);
        } else if (field.key == "uploadTotal" && !std::exchange(seenUpload, true)) {
            stats.uploadTotal = changesWholeNumber(field.value).value_or(0);
        }
    }
    return stats;
}

} // namespace

namespace {

std::uint64_t idHashOf(std::string_view id) {
    ShapeHash hash;
    hash.add(id.data(), id.size());
    return hash.value();
}

std::uint32_t idTagOf(std::uint64_t hash) {
    return std::uint32_t(hash >> 32);
}

} // namespace

std::uint32_t ConnectionChangeReader::slotFor(std::string_view id, std::uint32_t pass, bool& known) {
    const std::uint64_t hash = idHashOf(id);
    const std::uint32_t tag = idTagOf(hash);
    if (!index_.empty()) {
        const std::size_t mask = index_.size() - 1;
        for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
            const IndexEntry entry = index_[at];
            if (entry.slotPlusOne == 0)
                break;
            if (entry.tag != tag)
                continue;
            const std::uint32_t index = entry.slotPlusOne - 1;
            Slot& slot = slots_[index];
            if (slot.idHash != hash || idOf(index) != id)
                continue;
            touch(index);
            known = slot.bornIn != pass;
            slot.seenIn = pass;
            return index;
        }
    }
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = std::uint32_t(slots_.size());
        slots_.emplace_back();
    }
    setId(index, id);
    Slot& slot = slots_[index];
    slot.idHash = hash;
    slot.shape = 0;
    slot.seenIn = pass;
    slot.bornIn = pass;
    slot.open = true;
    indexSlot(index);
    born_.push_back(index);
    known = false;
    return index;
}

std::string_view ConnectionChangeReader::idOf(std::uint32_t index) const {
    const Slot& slot = slots_[index];
    if (slot.idSize == kLongId)
        return longIds_.at(index);
    return {slot.id, slot.idSize};
}

void ConnectionChangeReader::setId(std::uint32_t index, std::string_view id) {
    Slot& slot = slots_[index];
    if (slot.idSize == kLongId)
        longIds_.erase(index);
    if (id.size() <= kInlineIdBytes) {
        std::memcpy(slot.id, id.data(), id.size());
        slot.idSize = std::uint8_t(id.size());
    } else {
        longIds_[index] = std::string(id);
        slot.idSize = kLongId;
    }
}

void ConnectionChangeReader::indexSlot(std::uint32_t index) {
    // At most half full, so a probe ends soon at an empty entry.
    if (2 * (openCount_ + 1) > index_.size()) {
        std::vector<IndexEntry> old = std::move(index_);
        index_.assign(std::max<std::size_t>(64, 2 * old.size()), IndexEntry{});
        const std::size_t mask = index_.size() - 1;
        for (const IndexEntry entry : old) {
            if (entry.slotPlusOne == 0)
                continue;
            std::size_t at = std::size_t(slots_[entry.slotPlusOne - 1].idHash) & mask;
            while (index_[at].slotPlusOne != 0)
                at = (at + 1) & mask;
            index_[at] = entry;
        }
    }
    const std::uint64_t hash = slots_[index].idHash;
    const std::size_t mask = index_.size() - 1;
    std::size_t at = std::size_t(hash) & mask;
    while (index_[at].slotPlusOne != 0)
        at = (at + 1) & mask;
    index_[at] = IndexEntry{index + 1, idTagOf(hash)};
    ++openCount_;
}

void ConnectionChangeReader::unindexSlot(std::uint32_t index) {
    const std::size_t mask = index_.size() - 1;
    std::size_t at = std::size_t(slots_[index].idHash) & mask;
    while (index_[at].slotPlusOne != index + 1)
        at = (at + 1) & mask;
    // Entries after the hole that probing would no longer reach move back into it.
    for (std::size_t next = (at + 1) & mask;; next = (next + 1) & mask) {
        const IndexEntry entry = index_[next];
        if (entry.slotPlusOne == 0)
            break;
        const std::size_t home = std::size_t(slots_[entry.slotPlusOne - 1].idHash) & mask;
        // `entry` may fill the hole when its home is not within (at, next] going round.
        const bool reachable = at <= next ? (home > at && home <= next) : (home > at || home <= next);
        if (!reachable) {
            index_[at] = entry;
            at = next;
        }
    }
    index_[at] = IndexEntry{};
    --openCount_;
}

void ConnectionChangeReader::freeSlot(std::uint32_t index) {
    unindexSlot(index);
    Slot& slot = slots_[index];
    if (slot.idSize == kLongId)
        longIds_.erase(index);
    slot.idSize = 0;
    slot.idHash = 0;
    slot.shape = 0;
    slot.seenIn = 0;
    slot.bornIn = 0;
    slot.open = false;
    free_.push_back(index);
}

void ConnectionChangeReader::touch(std::uint32_t index) {
    const Slot& slot = slots_[index];
    const std::uint32_t pass = pass_ + 1;
    if (slot.seenIn != pass && slot.bornIn != pass)
        undo_.push_back(Undo{index, slot.shape, slot.seenIn, slot.bornIn});
}

void ConnectionChangeReader::rollBack() {
    for (const std::uint32_t index : born_)
        freeSlot(index);
    for (const Undo& undo : undo_) {
        Slot& slot = slots_[undo.slot];
        slot.shape = undo.shape;
        slot.seenIn = undo.seenIn;
        slot.bornIn = undo.bornIn;
    }
    born_.clear();
    undo_.clear();
}

void ConnectionChangeReader::closeUnseen(std::uint32_t pass) {
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        const Slot& slot = slots_[index];
        if (slot.open && slot.seenIn != pass)
            freeSlot(index);
    }
}

ConnectionChanges ConnectionChangeReader::read(const QByteArray& body, ConnectionStats* stats) {
    const std::uint32_t pass = pass_ + 1;
    born_.clear();
    undo_.clear();
    // The on-demand pass below can end an object quietly at a malformed member (a colon where a
    // comma belongs, brackets that do not pair) and take the reply for a good one. A reply it
    // reads must be JSON the decoder takes, so it is parsed whole first: a fraction of the decode.
    const PaddedJson padded(body);
    bool parsed = false;
    {
        const DomParserLease check(body.size());
        dom::element whole;
        parsed = !check.parser().parse(padded.view()).get(whole);
        if (parsed && stats)
            *stats = changesStatsOf(whole);
    }
    if (!parsed && stats)
        *stats = countConnections(body); // its own reading of what is not JSON throughout
    ConnectionChanges changes;
    bool quick = parsed;
    try {
        if (quick)
            changes = readFast(padded, pass);
    } catch (const QuickPassMiss&) {
        quick = false;
    } catch (const json::JsonDecodeError&) {
        quick = false;
    }
    if (!quick) {
        rollBack();
        changes = readWhole(body, pass); // throws for a reply the decoder refuses, the table as it was
    }
    if (changes.listed) {
        closeUnseen(pass);
        pass_ = pass;
    }
    born_.clear();
    undo_.clear();
    return changes;
}

ConnectionChanges ConnectionChangeReader::readWhole(const QByteArray& body, std::uint32_t pass) {
    ConnectionsResponse whole = ConnectionsResponse::fromJson(body);
    ConnectionChanges changes;
    changes.downloadTotal = whole.downloadTotal;
    changes.uploadTotal = whole.uploadTotal;
    changes.memory = whole.memory;
    if (!whole.connections)
        return changes;
    changes.listed = true;
    changes.decoded = std::move(*whole.connections);
    changes.connections.reserve(std::size_t(changes.decoded.size()));
    for (qsizetype i = 0; i < changes.decoded.size(); ++i) {
        const ConnectionInfo& info = changes.decoded[i];
        bool known = false;
        const std::uint32_t slot = slotFor(info.id.toStdString(), pass, known);
        slots_[slot].shape = 0; // read from its text next time
        changes.connections.push_back(ConnectionChanges::Seen{slot, info.upload, info.download, known, i});
    }
    return changes;
}

ConnectionChanges ConnectionChangeReader::readFast(const PaddedJson& padded, std::uint32_t pass) {
    ConnectionChanges changes;
    QByteArray others; // the top-level members but the list, checked and read by the decoder
    {
        const OnDemandParserLease lease(qsizetype(padded.view().length()));
        const DomParserLease single(0); // one connection at a time: small documents
        fastjson::StringPool pool(fastjson::StringPool::Keys::copied);
        const fastjson::Path root(QStringLiteral("ConnectionsResponse"));
        ondemand::document document;
        ondemand::object top;
        missUnless(!lease.parser().iterate(padded.view()).get(document) && !document.get_object().get(top));
        bool listSeen = false;
        for (auto member : top) {
            std::string_view key;
            ondemand::value value;
            missUnless(!member.unescaped_key().get(key) && !member.value().get(value));
            if (key != "connections" || listSeen) {
                const std::string_view checked = checkedKeyOf(key);
                const std::string_view raw = rawValue(value);
                others += '"';
                others.append(checked.data(), qsizetype(checked.size()));
                others += "\":";
                others.append(raw.data(), qsizetype(raw.size()));
                others += ',';
                continue;
            }
            listSeen = true;
            bool isNull = false;
            missUnless(!value.is_null().get(isNull));
            if (isNull)
                continue;
            ondemand::array list;
            missUnless(!value.get_array().get(list));
            changes.listed = true;
            for (auto element : list) {
                ondemand::value item;
                ondemand::json_type type;
                missUnless(!element.get(item) && !item.type().get(type) &&
                           type == ondemand::json_type::object);
                const char* begin = item.raw_json_token().data();
                ondemand::object connection;
                missUnless(!item.get_object().get(connection));
                std::string_view id;
                bool haveId = false;
                CounterToken upload, download;
                bool plain = true;
                for (auto field : connection) {
                    std::string_view name;
                    ondemand::value v;
                    missUnless(!field.unescaped_key().get(name) && !field.value().get(v));
                    // The decoder reads the first of a repeated key.
                    if (name == "id" && !haveId) {
                        haveId = true;
                        missUnless(!v.get_string().get(id));
                    } else if (name == "upload" && !upload.at) {
                        plain = readPlainCounter(v, upload) && plain;
                    } else if (name == "download" && !download.at) {
                        plain = readPlainCounter(v, download) && plain;
                    }
                }
                const char* end = nullptr;
                missUnless(haveId && !document.current_location().get(end));
                const std::uint64_t shape = shapeOf(begin, end, upload, download);
                bool known = false;
                const std::uint32_t slot = slotFor(id, pass, known);
                ConnectionChanges::Seen seen{slot, upload.value, download.value, known, -1};
                if (!plain || slots_[slot].shape != shape) {
                    // New or changed (or counters the decoder must judge): its text decoded alone
                    // reads as it would within the whole reply.
                    dom::element whole;
                    missUnless(
                        !single.parser()
                             .parse(reinterpret_cast<const uint8_t*>(begin), std::size_t(end - begin), false)
                             .get(whole));
                    fastjson::ObjectReader reader(whole, root, pool);
                    ConnectionInfo info = ConnectionInfo::decode(reader);
                    seen.upload = info.upload;
                    seen.download = info.download;
                    seen.decoded = changes.decoded.size();
                    changes.decoded.append(std::move(info));
                    slots_[slot].shape = shape;
                }
                changes.connections.push_back(seen);
            }
        }
        const char* trailing = nullptr;
        missUnless(document.current_location().get(trailing) != SUCCESS); // nothing after the object
    }
    if (!others.isEmpty()) {
        others.prepend('{');
        others.back() = '}';
        fastjson::decodeRecord(others, QStringLiteral("ConnectionsResponse"), [&](fastjson::ObjectReader& r) {
            changes.downloadTotal = r.optional<qint64>("downloadTotal");
            changes.uploadTotal = r.optional<qint64>("uploadTotal");
            changes.memory = r.optional<qint64>("memory");
            return 0;
        });
    }
    return changes;
}

} // namespace tarnwick::api
