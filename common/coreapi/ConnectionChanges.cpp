#include "common/coreapi/ConnectionChanges.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/json/JsonDecodeError.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

} // namespace

namespace {

// Room of the parser that decodes one connection at a time (about a kilobyte each).
constexpr qsizetype kOneConnectionBytes = 64 * 1024;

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
    try {
        changes = readQuick(body, pass, stats);
        quick = true;
    } catch (const QuickPassMiss&) {
        // Not the common shape: the decoder below reads it.
    } catch (const json::JsonDecodeError&) {
        // The decoder below reads it again, and reports what it cannot decode.
    }
    if (!quick) {
        if (stats)
            *stats = countConnections(body); // its own reading, also of what is not JSON throughout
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
    changes.connections.reserve(std::size_t(whole.connections->size()));
    for (ConnectionInfo& connection : *whole.connections)
        changes.decoded.push_back(std::move(connection));
    whole.connections.reset();
    for (qsizetype i = 0; i < qsizetype(changes.decoded.size()); ++i) {
        const ConnectionInfo& info = changes.decoded[std::size_t(i)];
        bool known = false;
        const std::uint32_t slot = slotFor(info.id.toStdString(), pass, known);
        slots_[slot].shape = 0; // read from its text next time
        changes.connections.push_back(ConnectionChanges::Seen{slot, info.upload, info.download, known, i});
    }
    return changes;
}

// One connection's text as the walk finds it: where its first "id", "upload" and "download"
// members are, the keys of its own object being read raw (as they stand, without unescaping).
struct ConnectionChangeReader::ConnectionText {
    std::string_view text;
    // The first "id" member's text between its quotes, when it is a string.
    std::string_view id;
    bool idFound = false;
    bool idEscaped = false;
    // The values of the first "upload" and "download" members, as they stand; data() is null
    // for a member that is not there. Only a plain count or null is read here.
    std::string_view counters[2];
    // Every key of the connection's own object is free of escapes (an escaped key may unescape
    // to one of the three above: such a connection is the decoder's to read).
    bool keysPlain = true;
    // Each such key is followed by its colon.
    bool regular = true;
};

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// `token` is null or a plain whole number within 64 bits ("0", "-12"; not "-0", "012", "1.0",
// "1e3"), which the decoder reads alike: read into `value`. False for anything else, which is
// the decoder's to judge; `value` is then left as it is.
bool readPlainToken(std::string_view token, std::optional<qint64>& value) {
    if (token == "null") {
        value.reset();
        return true;
    }
    const std::size_t digits = token.starts_with('-') ? 1 : 0;
    if (token.size() <= digits || token[digits] < '0' || token[digits] > '9')
        return false;
    if (token[digits] == '0' && token.size() != digits + 1)
        return false;
    if (token == "-0")
        return false;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error != std::errc() || end != token.data() + token.size())
        return false;
    value = qint64(number);
    return true;
}

// The reply's own layout, read by hand: the top object, its keys and numbers, and where each
// connection's text begins and ends. Only the common shape is followed (plain keys, plain whole
// numbers, a list of objects); anything else is a miss. The connections themselves are parsed
// one by one, so no parser ever indexes the whole reply (four bytes for each of its millions of
// structural characters).
class ReplyLayout {
public:
    // `paddingEnd`: how far past `end` the buffer may be read (not parsed).
    ReplyLayout(const char* at, const char* end, const char* paddingEnd)
        : at_(at)
        , end_(end)
        , paddingEnd_(paddingEnd) {}

    const char* at() const { return at_; }
    bool atEnd() {
        skipSpace();
        return at_ == end_;
    }
    void skipSpace() {
        while (at_ != end_ && isJsonSpace(*at_))
            ++at_;
    }
    // The next character after blanks is `c`: taken.
    bool take(char c) {
        skipSpace();
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }
    bool peek(char c) {
        skipSpace();
        return at_ != end_ && *at_ == c;
    }
    // A key without escapes, then its colon.
    std::string_view key() {
        missUnless(take('"'));
        const char* const from = at_;
        while (at_ != end_ && *at_ != '"') {
            missUnless(*at_ != '\\');
            ++at_;
        }
        missUnless(at_ != end_);
        const std::string_view key(from, std::size_t(at_ - from));
        ++at_;
        missUnless(take(':'));
        return key;
    }
    // null, or a plain whole number within 64 bits ("0", "-12"; not "-0", "012", "1.0", "1e3").
    void count(std::optional<qint64>& value) {
        skipSpace();
        const char* const from = at_;
        while (at_ != end_ && !isJsonSpace(*at_) && *at_ != ',' && *at_ != '}')
            ++at_;
        missUnless(readPlainToken(std::string_view(from, std::size_t(at_ - from)), value));
    }
    bool null() {
        skipSpace();
        if (std::size_t(end_ - at_) < 4 || std::memcmp(at_, "null", 4) != 0)
            return false;
        at_ += 4;
        missUnless(at_ == end_ || isJsonSpace(*at_) || *at_ == ',' || *at_ == '}');
        return true;
    }
    // The connection object that starts here, to the brace that closes it, with where its own
    // members "id", "upload" and "download" stand; what is inside is the parser's to judge.
    template <typename Text> void connection(Text& out) {
        missUnless(peek('{'));
        const char* const from = at_;
        std::size_t depth = 0;
        bool expectKey = false;
        while (at_ != end_) {
            const char c = *at_++;
            if (c == '"') {
                const char* const textFrom = at_;
                skipStringRest();
                if (depth == 1 && expectKey) {
                    expectKey = false;
                    member(std::string_view(textFrom, std::size_t(at_ - 1 - textFrom)), out);
                }
            } else if (c == ',') {
                expectKey = depth == 1;
            } else if (c == '{' || c == '[') {
                expectKey = ++depth == 1 && c == '{';
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    out.text = {from, std::size_t(at_ - from)};
                    return;
                }
            }
        }
        throw QuickPassMiss{};
    }

private:
    // From inside a string to after its closing quote. Most of a connection's text is strings
    // of a few dozen bytes: sixteen bytes are looked at a time, inline, rather than one call
    // for each string.
    void skipStringRest() {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (paddingEnd_ - at_ >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
            const auto found = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
            if (found == 0) {
                at_ += 16;
                missUnless(at_ < end_);
                continue;
            }
            at_ += std::countr_zero(found);
            missUnless(at_ < end_);
            if (*at_++ == '"')
                return;
            ++at_; // the escaped character, whatever it is
        }
#endif
        while (at_ < end_) {
            const char c = *at_++;
            if (c == '"')
                return;
            if (c == '\\')
                ++at_;
        }
        throw QuickPassMiss{};
    }
    static bool hasEscape(std::string_view text) {
        return std::memchr(text.data(), '\\', text.size()) != nullptr;
    }
    // A key of the connection's own object, read raw, and the value after it when the key is
    // the first "id", "upload" or "download".
    template <typename Text> void member(std::string_view key, Text& out) {
        if (hasEscape(key)) {
            out.keysPlain = false;
            return;
        }
        const bool isId = key == "id" && !out.idFound;
        const int counter = key == "upload" ? 0 : key == "download" ? 1 : -1;
        if (!isId && (counter < 0 || out.counters[counter].data() != nullptr))
            return;
        if (!take(':')) {
            out.regular = false;
            return;
        }
        skipSpace();
        if (isId) {
            out.idFound = true;
            if (at_ == end_ || *at_ != '"')
                return; // not a string: the decoder's to refuse
            const char* const textFrom = ++at_;
            skipStringRest();
            out.id = std::string_view(textFrom, std::size_t(at_ - 1 - textFrom));
            out.idEscaped = hasEscape(out.id);
            return;
        }
        // A value that starts a string, an object or a list is no count: left to the walk and,
        // in its place, to the decoder.
        const char* const tokenFrom = at_;
        while (at_ != end_ && !isJsonSpace(*at_) && *at_ != ',' && *at_ != '}' && *at_ != ']' &&
               *at_ != '"' && *at_ != '{' && *at_ != '[')
            ++at_;
        out.counters[counter] = std::string_view(tokenFrom, std::size_t(at_ - tokenFrom));
    }

    const char* at_;
    const char* const end_;
    const char* const paddingEnd_;
};

// What a reply's top object holds besides its connections.
struct ReplyFigures {
    bool listed = false; // "connections" was a list (the core sends null when there are none)
    std::optional<qint64> downloadTotal;
    std::optional<qint64> uploadTotal;
    std::optional<qint64> memory;
};

// Walks a whole reply: its figures, and `connection(layout)` for each connection in the list's
// order (it reads the connection's text), `listStarts` once before when there is a list. A miss
// for anything but the common shape: a key unknown or twice at the top, anything after the object
// but blanks.
template <typename ListStarts, typename Connection>
ReplyFigures walkReply(ReplyLayout& layout, ListStarts listStarts, Connection connection) {
    ReplyFigures figures;
    bool seenList = false, seenDownload = false, seenUpload = false, seenMemory = false;
    missUnless(layout.take('{'));
    if (!layout.take('}')) {
        do {
            const std::string_view key = layout.key();
            if (key == "connections") {
                missUnless(!std::exchange(seenList, true));
                if (layout.null())
                    continue;
                missUnless(layout.take('['));
                figures.listed = true;
                listStarts();
                if (layout.take(']'))
                    continue;
                do {
                    connection(layout);
                } while (layout.take(','));
                missUnless(layout.take(']'));
            } else if (key == "downloadTotal") {
                missUnless(!std::exchange(seenDownload, true));
                layout.count(figures.downloadTotal);
            } else if (key == "uploadTotal") {
                missUnless(!std::exchange(seenUpload, true));
                layout.count(figures.uploadTotal);
            } else if (key == "memory") {
                missUnless(!std::exchange(seenMemory, true));
                layout.count(figures.memory);
            } else {
                throw QuickPassMiss{};
            }
        } while (layout.take(','));
        missUnless(layout.take('}'));
    }
    missUnless(layout.atEnd());
    return figures;
}

} // namespace

struct ConnectionChangeReader::ListReading {
    const char* textFrom; // the reply's text
    const char* textEnd;
    const char* paddingEnd;
    fastjson::StringPool pool{fastjson::StringPool::Keys::copied};
    const fastjson::Path root{QStringLiteral("ConnectionsResponse")};
    // New and changed connections are decoded from their own text, each parsed alone.
    const DomParserLease decoding{kOneConnectionBytes};
};

void ConnectionChangeReader::readConnection(const ConnectionText& text, std::uint32_t pass,
                                            ListReading& reading, ConnectionChanges& changes) {
    // An escaped key may stand for any member, and without a string id there is no slot: the
    // decoder reads such a reply whole (and refuses what it must).
    missUnless(text.keysPlain && text.regular && text.id.data() != nullptr);
    const char* const from = text.text.data();
    const char* const to = from + text.text.size();
    // The shape: the text without its counters' values.
    std::string_view counters[2] = {text.counters[0], text.counters[1]};
    if (counters[1].data() != nullptr &&
        (counters[0].data() == nullptr || counters[1].data() < counters[0].data()))
        std::swap(counters[0], counters[1]);
    std::uint64_t shape = 0;
    const char* at = from;
    for (const std::string_view counter : counters) {
        if (counter.data() == nullptr)
            break;
        shape = blockHash(at, std::size_t(counter.data() - at), shape);
        at = counter.data() + counter.size();
    }
    shape = blockHash(at, std::size_t(to - at), shape);
    shape += shape == 0;

    ConnectionChanges::Seen seen{0, std::nullopt, std::nullopt, false, -1};
    // A counter that is not there is no count, as for the decoder.
    const auto plainCounter = [](std::string_view token, std::optional<qint64>& value) {
        return token.data() == nullptr || readPlainToken(token, value);
    };
    const bool plain = !text.idEscaped && plainCounter(text.counters[0], seen.upload) &&
                       plainCounter(text.counters[1], seen.download);
    if (plain) {
        seen.slot = slotFor(text.id, pass, seen.known);
        if (slots_[seen.slot].shape == shape) {
            // The same text as a connection read whole before, but for its counters: nothing
            // else of it is read.
            changes.connections.push_back(seen);
            return;
        }
    }
    // New or changed (or counters or an id the decoder must judge): decoded whole, which also
    // checks every byte of its text.
    const simdjson::padded_string_view own(from, text.text.size(), std::size_t(reading.paddingEnd - from));
    dom::element element;
    missUnless(!reading.decoding.parser().parse(own).get(element));
    fastjson::ObjectReader reader(element, reading.root, reading.pool);
    ConnectionInfo info = ConnectionInfo::decode(reader);
    if (!plain)
        seen.slot = slotFor(info.id.toStdString(), pass, seen.known);
    seen.upload = info.upload;
    seen.download = info.download;
    seen.decoded = qsizetype(changes.decoded.size());
    changes.decoded.push_back(std::move(info));
    slots_[seen.slot].shape = shape;
    changes.connections.push_back(seen);
}

ConnectionChanges ConnectionChangeReader::readQuick(const QByteArray& body, std::uint32_t pass,
                                                    ConnectionStats* stats) {
    // The reply is walked in place, connection by connection, without a tree or an index of the
    // whole of it: a connection whose text is the same as in the previous reply but for its
    // counters is neither copied nor unescaped, only its counters are read. What the walk skips
    // had the same text in a reply that was read whole, so it is as valid now as it was then; a
    // new or changed connection is parsed whole. Anything irregular (a key twice or unknown at
    // the top, an escaped key) goes to the decoder.
    const PaddedJson padded(body);
    const simdjson::padded_string_view text = padded.view();
    ReplyLayout layout(text.data(), text.data() + text.size(), text.data() + text.capacity());
    ListReading reading{text.data(), text.data() + text.size(), text.data() + text.capacity()};
    ConnectionChanges changes;
    const ReplyFigures figures = walkReply(
        layout,
        // Most of the last reply's connections are listed again: room for them in one go.
        [&] { changes.connections.reserve(openCount_ + openCount_ / 8); },
        [&](ReplyLayout& at) {
            ConnectionText connection;
            at.connection(connection);
            readConnection(connection, pass, reading, changes);
        });
    changes.listed = figures.listed;
    changes.downloadTotal = figures.downloadTotal;
    changes.uploadTotal = figures.uploadTotal;
    changes.memory = figures.memory;
    if (stats) {
        stats->count = qint64(changes.connections.size());
        stats->downloadTotal = changes.downloadTotal.value_or(0);
        stats->uploadTotal = changes.uploadTotal.value_or(0);
    }
    return changes;
}

namespace {

// Connections are put through simdjson's first stage this many bytes at a time: one call per
// connection cost more than the stage itself.
constexpr std::ptrdiff_t kFirstStageSpan = 64 * 1024;

// A run of connections, from the first one's brace to the last one's, passes simdjson's first
// stage (UTF-8, strings closed, no raw control characters), as it would within the whole reply.
bool passesFirstStage(const char* from, const char* to, const char* paddingEnd) {
    const padded_string_view own(from, std::size_t(to - from), std::size_t(paddingEnd - from));
    const OnDemandParserLease lease(qsizetype(to - from));
    ondemand::document document;
    return !lease.parser().iterate(own).get(document);
}

} // namespace

// With the sampler's walk of the reply's layout, which this shares.
std::optional<ConnectionStats> scanConnectionsByPiece(const QByteArray& body) {
    const PaddedJson padded(body);
    const simdjson::padded_string_view text = padded.view();
    const char* const paddingEnd = text.data() + text.capacity();
    ReplyLayout layout(text.data(), text.data() + text.size(), paddingEnd);
    ConnectionStats stats;
    ReplyFigures figures;
    try {
        const char* runFrom = nullptr;
        const char* runTo = nullptr;
        figures = walkReply(
            layout, [] {},
            [&](ReplyLayout& at) {
                // Where its members stand, which the count does not need.
                ConnectionChangeReader::ConnectionText connection;
                at.connection(connection);
                runFrom = runFrom ? runFrom : connection.text.data();
                runTo = connection.text.data() + connection.text.size();
                ++stats.count;
                if (runTo - runFrom >= kFirstStageSpan) {
                    missUnless(passesFirstStage(runFrom, runTo, paddingEnd));
                    runFrom = nullptr;
                }
            });
        missUnless(!runFrom || passesFirstStage(runFrom, runTo, paddingEnd));
    } catch (const QuickPassMiss&) {
        return std::nullopt;
    }
    stats.downloadTotal = figures.downloadTotal.value_or(0);
    stats.uploadTotal = figures.uploadTotal.value_or(0);
    return stats;
}

} // namespace tarnwick::api
