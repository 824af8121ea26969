/*
 * Decodes JSON parsed by simdjson into Qt values, failing with the key path of the first value
 * that does not fit. parseDocument() gives the root element, ObjectReader finds keys in it,
 * decodeValue() converts single values, and StringPool hands out shared texts and lists. Elements
 * point into the parser's memory, so the parser must live, and parse nothing else, until decoding
 * is done. Paths link to their parents by pointer, which costs little until render() is needed.
 */
#include "common/coreapi/FastJsonReader.h"

#include "common/coreapi/PaddedJson.h"
#include "common/json/JsonReader.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnwick::api::fastjson {

namespace {

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString typeName(simdjson::dom::element value) {
    switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
        return QStringLiteral("array");
    case simdjson::dom::element_type::OBJECT:
        return QStringLiteral("object");
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE:
        return QStringLiteral("number");
    case simdjson::dom::element_type::STRING:
        return QStringLiteral("string");
    case simdjson::dom::element_type::BOOL:
        return QStringLiteral("boolean");
    case simdjson::dom::element_type::NULL_VALUE:
        return QStringLiteral("null");
    }
    return QStringLiteral("missing");
}

} // namespace

// Climbs to the root through parent_ and adds one step per level on the way back, so every parent
// must still be alive here.
QString Path::render() const {
    switch (kind_) {
    case Kind::root:
        return root_;
    case Kind::field:
        return json::fieldPath(parent_->render(), fromView(name_));
    case Kind::index:
        return json::indexPath(parent_->render(), qsizetype(index_));
    case Kind::key:
        return json::mapKeyPath(parent_->render(), fromView(name_));
    }
    return root_;
}

void fail(const Path& path, const QString& problem) {
    throw json::JsonDecodeError(path.render(), problem);
}

void wrongType(simdjson::dom::element value, const Path& path, const char* expected) {
    fail(path, QStringLiteral("expected %1, got %2").arg(QLatin1String(expected), typeName(value)));
}

template <> QString decodeValue<QString>(simdjson::dom::element value, const Path& path) {
    std::string_view text;
    if (value.get_string().get(text))
        wrongType(value, path, "string");
    return fromView(text);
}

template <> qint64 decodeValue<qint64>(simdjson::dom::element value, const Path& path) {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    // simdjson reports UINT64 only for integers too large for a signed 64-bit one, such as
    // 9223372036854775808, so this case has no valid value.
    case simdjson::dom::element_type::UINT64:
        fail(path, QStringLiteral("expected integer, got %1").arg(value.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE: {
        const double d = value.get_double().value_unsafe();
        // Every double below 2^63 in magnitude converts exactly; 2^63 itself is out of range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return qint64(d);
        // Seventeen digits keep the fraction visible: the default six would print 5.0000001 as 5.
        fail(path, QStringLiteral("expected integer, got %1").arg(QString::number(d, 'g', 17)));
    }
    default:
        wrongType(value, path, "integer");
    }
}

template <> bool decodeValue<bool>(simdjson::dom::element value, const Path& path) {
    bool b = false;
    if (value.get_bool().get(b))
        wrongType(value, path, "boolean");
    return b;
}

namespace {

// The place is stored plus one so that a used slot is never 0, the mark of an empty one. Hash
// 0xAABBCCDD11223344 at place 0 gives 0xAABBCCDD00000001.
std::uint64_t poolSlot(size_t hash, size_t place) {
    return (std::uint64_t(hash) >> 32 << 32) | std::uint64_t(place + 1);
}

} // namespace

QString StringPool::text(std::string_view utf8) {
    // Keeps at least half of the slots empty, so the probing below always meets an empty one and
    // stops. With 1024 slots, the call that finds 512 entries grows the table first.
    if ((entries_.size() + 1) * 2 > slots_.size())
        grow();
    const size_t hash = std::hash<std::string_view>{}(utf8);
    const std::uint64_t tag = std::uint64_t(hash) >> 32 << 32;
    // The slot count is a power of two (1024, then doubled), so the mask stands in for a modulo.
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (!slot) {
            slots_[i] = poolSlot(hash, entries_.size());
            entries_.push_back(Entry{keep(utf8), hash, fromView(utf8)});
            return entries_.back().text;
        }
        // An equal upper half is only a hint; the full key decides, and on a mismatch the probing
        // goes on.
        if ((slot >> 32 << 32) == tag) {
            const Entry& entry = entries_[size_t(slot & 0xffffffffu) - 1];
            if (entry.key == utf8)
                return entry.text;
        }
    }
}

void StringPool::grow() {
    slots_.assign(std::max<size_t>(1024, slots_.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    // The entries keep their places and saved hashes, so no text is hashed again, and as their
    // keys all differ, none needs comparing.
    for (size_t place = 0; place < entries_.size(); ++place) {
        size_t i = entries_[place].hash & mask;
        while (slots_[i])
            i = (i + 1) & mask;
        slots_[i] = poolSlot(entries_[place].hash, place);
    }
}

std::string_view StringPool::keep(std::string_view utf8) {
    if (!copyKeys_ || utf8.empty())
        return utf8;
    if (utf8.size() > keyBlockLeft_) {
        constexpr size_t kBlock = 64 * 1024;
        // A text above 64 KiB gets a block of its own size. Earlier blocks stay where they are, as
        // entries hold views into them; the unused rest of the last one is given up.
        const size_t size = std::max(kBlock, utf8.size());
        keyBlocks_.push_back(std::make_unique<char[]>(size));
        keyNext_ = keyBlocks_.back().get();
        keyBlockLeft_ = size;
    }
    char* at = keyNext_;
    std::copy(utf8.begin(), utf8.end(), at);
    keyNext_ += utf8.size();
    keyBlockLeft_ -= utf8.size();
    return {at, utf8.size()};
}

std::optional<QList<QString>> StringPool::textList(simdjson::dom::array array) {
    if (array.size() < kSharedListMinItems)
        return std::nullopt; // short lists (a connection's chain) cost less to build than to look up
    // The items' lengths and bytes, one after the other: equal keys mean equal lists.
    listKey_.clear();
    // Without the lengths, ["ab", "c"] and ["a", "bc"] would both give "abc".
    for (const simdjson::dom::element item : array) {
        std::string_view text;
        if (item.get_string().get(text))
            return std::nullopt;
        const size_t size = text.size();
        listKey_.append(reinterpret_cast<const char*>(&size), sizeof size);
        listKey_.append(text);
    }
    const size_t hash = std::hash<std::string_view>{}(listKey_);
    // Different lists can share a hash, hence the multimap and the comparison of the full key.
    const auto [first, last] = lists_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (it->second.texts == listKey_)
            return it->second.list;
    }
    QList<QString> list;
    list.reserve(qsizetype(array.size()));
    // The first loop has found only strings, so the unchecked read holds.
    for (const simdjson::dom::element item : array)
        list.append(text(item.get_string().value_unsafe()));
    lists_.emplace(hash, KnownList{listKey_, list});
    return list;
}

// Path and pool are held by reference and must outlive the reader.
ObjectReader::ObjectReader(simdjson::dom::element value, const Path& path, StringPool& pool)
    : path_(path)
    , pool_(pool) {
    if (value.get_object().get(object_))
        wrongType(value, path, "object");
}

std::optional<simdjson::dom::element> ObjectReader::present(std::string_view key) const {
    simdjson::dom::element value;
    if (object_.at_key(key).get(value) || value.is_null())
        return std::nullopt;
    return value;
}

void ObjectReader::requiredPresent(std::string_view key) const {
    simdjson::dom::element value;
    if (object_.at_key(key).get(value))
        fail(Path(path_, key), QStringLiteral("required key is missing"));
}

simdjson::dom::element ObjectReader::requiredValue(std::string_view key, const Path& at) const {
    simdjson::dom::element value;
    if (object_.at_key(key).get(value))
        fail(at, QStringLiteral("required key is missing"));
    if (value.is_null())
        fail(at, QStringLiteral("required key is null"));
    return value;
}

simdjson::dom::array ObjectReader::arrayOf(simdjson::dom::element value, const Path& path) {
    simdjson::dom::array array;
    if (value.get_array().get(array))
        wrongType(value, path, "array");
    return array;
}

simdjson::dom::element parseDocument(simdjson::dom::parser& parser, const QByteArray& bytes,
                                     const Path& path) {
    // simdjson may read a little past the end of its input, hence the padding. `padded` can go on
    // return, because the parsed strings live in the parser's own buffer.
    const PaddedJson padded(bytes);
    simdjson::dom::element root;
    if (const simdjson::error_code error = parser.parse(padded.view()).get(root))
        fail(path,
             QStringLiteral("not valid JSON (%1)").arg(QString::fromUtf8(simdjson::error_message(error))));
    return root;
}

} // namespace tarnwick::api::fastjson
