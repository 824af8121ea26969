#include "common/coreapi/ConnectionChanges.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/json/JsonDecodeError.h"

#include <algorithm>
#include <bit>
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

// 64-bit hash of an id (MurmurHash64A's mixing); never 0.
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

// 64-bit hash of a block of bytes in four independent lanes (xxHash64's rounds and mixing): a
// connection's content is about a kilobyte, ten thousand of them a read, and one lane of
// dependent multiplies would take several times as long.
std::uint64_t blockHash(const void* data, std::size_t size, std::uint64_t seed) {
    constexpr std::uint64_t p1 = 0x9e3779b185ebca87ULL, p2 = 0xc2b2ae3d27d4eb4fULL,
                            p3 = 0x165667b19e3779f9ULL, p4 = 0x85ebca77c2b2ae63ULL,
                            p5 = 0x27d4eb2f165667c5ULL;
    const auto round = [](std::uint64_t acc, std::uint64_t word) {
        return std::rotl(acc + word * p2, 31) * p1;
    };
    const auto merge = [&](std::uint64_t h, std::uint64_t lane) { return (h ^ round(0, lane)) * p1 + p4; };
    const auto word = [](const unsigned char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    const auto* at = static_cast<const unsigned char*>(data);
    const unsigned char* const end = at + size;
    std::uint64_t h;
    if (size >= 32) {
        std::uint64_t v1 = seed + p1 + p2, v2 = seed + p2, v3 = seed, v4 = seed - p1;
        for (; end - at >= 32; at += 32) {
            v1 = round(v1, word(at));
            v2 = round(v2, word(at + 8));
            v3 = round(v3, word(at + 16));
            v4 = round(v4, word(at + 24));
        }
        h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        h = merge(merge(merge(merge(h, v1), v2), v3), v4);
    } else {
        h = seed + p5;
    }
    h += size;
    for (; end - at >= 8; at += 8)
        h = std::rotl(h ^ round(0, word(at)), 27) * p1 + p4;
    for (; at < end; ++at)
        h = std::rotl(h ^ (*at * p5), 11) * p1;
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}

// The parse's tape (simdjson's documented layout): each word a kind in its top byte and a payload
// below; a number's value in the word after it; an object or array opens with the index just past
// its end; a text is an offset into the string buffer, which holds each text's length, its
// unescaped bytes and a NUL, in the order of the reply.
constexpr std::uint64_t kPayload = 0x00ffffffffffffffULL;

char kindAt(const std::uint64_t* tape, std::size_t at) {
    return char(tape[at] >> 56);
}

// The index just past the value at `at`.
std::size_t pastValue(const std::uint64_t* tape, std::size_t at) {
    switch (kindAt(tape, at)) {
    case '{':
    case '[':
        return std::uint32_t(tape[at]);
    case 'l':
    case 'u':
    case 'd':
        return at + 2;
    default:
        return at + 1;
    }
}

std::string_view textAt(const dom::document& doc, std::size_t at) {
    const std::size_t offset = std::size_t(doc.tape[at] & kPayload);
    std::uint32_t size;
    std::memcpy(&size, doc.string_buf.get() + offset, sizeof size);
    return {reinterpret_cast<const char*>(doc.string_buf.get()) + offset + sizeof size, size};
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
                allObjects = allObjects && item.type() == dom::element_type::OBJECT;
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

void ConnectionChangeReader::startOrder() {
    guess_ = first_;
    previous_ = kNoSlot;
    firstThisRead_ = kNoSlot;
}

void ConnectionChangeReader::follow(std::uint32_t index) {
    if (previous_ == kNoSlot)
        firstThisRead_ = index;
    else
        next_[previous_] = index;
    previous_ = index;
    guess_ = next_[index];
}

std::uint32_t ConnectionChangeReader::slotFor(std::string_view id, std::uint32_t pass, bool& known) {
    // A reply lists its connections mostly in the order of the one before: the slot that
    // followed the last one found is tried first, which spares the id's hash and the look-up.
    if (guess_ < slots_.size() && id.size() <= kInlineIdBytes) {
        Slot& slot = slots_[guess_];
        if (slot.open && slot.idSize == id.size() && std::memcmp(slot.id, id.data(), id.size()) == 0) {
            const std::uint32_t index = guess_;
            touch(index);
            known = slot.bornIn != pass;
            slot.seenIn = pass;
            follow(index);
            return index;
        }
    }
    const std::uint32_t index = lookUp(id, pass, known);
    follow(index);
    return index;
}

std::uint32_t ConnectionChangeReader::lookUp(std::string_view id, std::uint32_t pass, bool& known) {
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
        next_.push_back(kNoSlot);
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
    startOrder();
    ConnectionChanges changes;
    bool quick = false;
    bool parsed = false;
    {
        // The reply is parsed whole once; ids, counters and what else each connection holds are
        // read from that parse. Only what does not follow from it is left to the decoder.
        const PaddedJson padded(body);
        const DomParserLease lease(body.size());
        dom::element whole;
        parsed = !lease.parser().parse(padded.view()).get(whole);
        if (parsed && stats)
            *stats = changesStatsOf(whole);
        if (parsed) {
            try {
                changes = readParsed(lease.parser().doc, pass);
                quick = true;
            } catch (const QuickPassMiss&) {
                // Not the common shape: the decoder below reads it.
            } catch (const json::JsonDecodeError&) {
                // The decoder below reads it again, and reports what it cannot decode.
            }
        }
    }
    if (!parsed && stats)
        *stats = countConnections(body); // its own reading of what is not JSON throughout
    if (!quick) {
        rollBack();
        startOrder();
        changes = readWhole(body, pass); // throws for a reply the decoder refuses, the table as it was
    }
    if (changes.listed) {
        closeUnseen(pass);
        pass_ = pass;
        first_ = firstThisRead_;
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

ConnectionChanges ConnectionChangeReader::readParsed(const dom::document& doc, std::uint32_t pass) {
    ConnectionChanges changes;
    // The texts stay valid while the parse does, which outlives this read.
    fastjson::StringPool pool;
    const fastjson::Path root(QStringLiteral("ConnectionsResponse"));
    const dom::element document = doc.root();
    // The decoder's own reading of the totals: the first of a repeated key, null as absent.
    const fastjson::ObjectReader top(document, root, pool);
    changes.downloadTotal = top.optional<qint64>("downloadTotal");
    changes.uploadTotal = top.optional<qint64>("uploadTotal");
    changes.memory = top.optional<qint64>("memory");
    dom::element listed;
    if (document.at_key("connections").get(listed) || listed.is_null())
        return changes;
    dom::array list;
    missUnless(!listed.get_array().get(list));
    changes.listed = true;

    // The same list on the tape, read word by word beside the parse's own view of it, which
    // hands out a connection to decode.
    const std::uint64_t* tape = doc.tape.get();
    std::size_t listAt = 0;
    for (std::size_t k = 2, end = std::uint32_t(tape[1]) - 1; k < end; k = pastValue(tape, k + 1)) {
        if (textAt(doc, k) == "connections") {
            listAt = k + 1;
            break;
        }
    }
    missUnless(listAt != 0 && kindAt(tape, listAt) == '[');
    const std::size_t listEnd = std::uint32_t(tape[listAt]) - 1;
    changes.connections.reserve(list.size());
    auto item = list.begin();
    for (std::size_t at = listAt + 1; at < listEnd; at = pastValue(tape, at), ++item) {
        missUnless(kindAt(tape, at) == '{');
        const std::size_t end = std::uint32_t(tape[at]) - 1;
        std::string_view id;
        bool haveId = false, haveUpload = false, haveDownload = false;
        std::optional<qint64> upload, download;
        bool plain = true;
        std::size_t lastText = 0;
        shapeWords_.clear();
        // The connection's words without the offsets and indexes that move with what comes
        // before it; its texts are hashed from the string buffer below.
        const auto addWords = [&](std::size_t from, std::size_t to) {
            for (std::size_t w = from; w < to; ++w) {
                const std::uint64_t word = tape[w];
                switch (char(word >> 56)) {
                case 'l':
                case 'u':
                case 'd':
                    shapeWords_.push_back(word);
                    shapeWords_.push_back(tape[++w]);
                    break;
                case '"':
                    lastText = w;
                    [[fallthrough]];
                case '{':
                case '[':
                case '}':
                case ']':
                    shapeWords_.push_back(word & ~kPayload);
                    break;
                default:
                    shapeWords_.push_back(word);
                }
            }
        };
        // A counter as a plain whole number or null; anything else (5.0, 1e3, a text) is the
        // decoder's to judge.
        const auto readCounter = [&](std::size_t v, std::optional<qint64>& counter) {
            const char kind = kindAt(tape, v);
            if (kind == 'l')
                counter = qint64(tape[v + 1]);
            else if (kind != 'n')
                plain = false;
        };
        for (std::size_t k = at + 1; k < end;) {
            missUnless(kindAt(tape, k) == '"');
            const std::string_view key = textAt(doc, k);
            const std::size_t next = pastValue(tape, k + 1);
            // The decoder reads the first of a repeated key; a counter's value stays out of the
            // shape, only its place is in it.
            if ((key == "upload" && !std::exchange(haveUpload, true)) ||
                (key == "download" && !std::exchange(haveDownload, true))) {
                readCounter(k + 1, key == "upload" ? upload : download);
                lastText = k;
                shapeWords_.push_back(tape[k] & ~kPayload);
                shapeWords_.push_back('#');
                k = next;
                continue;
            }
            if (key == "id" && !haveId) {
                haveId = true;
                missUnless(kindAt(tape, k + 1) == '"');
                id = textAt(doc, k + 1);
            }
            addWords(k, next);
            k = next;
        }
        missUnless(haveId);
        // Its texts lie one after the other in the string buffer, from its first key to its last
        // text.
        const std::size_t textsFrom = std::size_t(tape[at + 1] & kPayload);
        const std::string_view last = textAt(doc, lastText);
        const std::size_t textsTo =
            std::size_t(last.data() + last.size() + 1 - reinterpret_cast<const char*>(doc.string_buf.get()));
        missUnless(textsTo > textsFrom);
        std::uint64_t shape =
            blockHash(doc.string_buf.get() + textsFrom, textsTo - textsFrom,
                      blockHash(shapeWords_.data(), shapeWords_.size() * sizeof(std::uint64_t), 0));
        shape += shape == 0;

        bool known = false;
        const std::uint32_t slot = slotFor(id, pass, known);
        ConnectionChanges::Seen seen{slot, upload, download, known, -1};
        if (!plain || slots_[slot].shape != shape) {
            // New or changed (or counters the decoder must judge): decoded from the same parse.
            fastjson::ObjectReader reader(*item, root, pool);
            ConnectionInfo info = ConnectionInfo::decode(reader);
            seen.upload = info.upload;
            seen.download = info.download;
            seen.decoded = changes.decoded.size();
            changes.decoded.append(std::move(info));
            slots_[slot].shape = shape;
        }
        changes.connections.push_back(seen);
    }
    return changes;
}

} // namespace tarnwick::api
