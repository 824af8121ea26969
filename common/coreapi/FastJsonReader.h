#pragma once
// Strict typed reading of large replies over simdjson's parser (about ten times quicker than
// QJsonDocument): the rules and error texts of common/json's JsonObjectReader — required and
// optional fields, null as absent, a wrong type anywhere fails the whole value with a
// JsonDecodeError naming its key path — for the "/proxies", "/group" and "/connections" records.

#include "common/coreapi/ThreadParsers.h"
#include "common/json/JsonDecodeError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tarnwick::api::fastjson {

// Where a value sits; rendered into text only when something fails there.
class Path {
public:
    explicit Path(QString root)
        : root_(std::move(root)) {}
    Path(const Path& parent, std::string_view field)
        : parent_(&parent)
        , kind_(Kind::field)
        , name_(field) {}
    Path(const Path& parent, size_t index)
        : parent_(&parent)
        , kind_(Kind::index)
        , index_(index) {}
    static Path mapKey(const Path& parent, std::string_view key) {
        Path p(parent, key);
        p.kind_ = Kind::key;
        return p;
    }

    QString render() const;

private:
    enum class Kind { root, field, index, key };
    const Path* parent_ = nullptr;
    Kind kind_ = Kind::root;
    QString root_;
    std::string_view name_;
    size_t index_ = 0;
};

[[noreturn]] void fail(const Path& path, const QString& problem);
[[noreturn]] void wrongType(simdjson::dom::element value, const Path& path, const char* expected);

// One value as T: QString, qint64 (integral value within 64 bits; 5.0 and 1e3 count, 1.5 and
// "5" do not) or bool. Null is never accepted.
template <typename T> T decodeValue(simdjson::dom::element value, const Path& path);
template <> QString decodeValue<QString>(simdjson::dom::element value, const Path& path);
template <> qint64 decodeValue<qint64>(simdjson::dom::element value, const Path& path);
template <> bool decodeValue<bool>(simdjson::dom::element value, const Path& path);

// One decode's texts: equal texts share one QString, so the member names that a large reply
// repeats thousands of times are allocated once (and compare and copy cheaply afterwards).
class StringPool {
public:
    enum class Keys {
        // The texts it is asked for stay valid while the pool lives (one document's parser).
        borrowed,
        // It keeps a copy of each new text, so it can serve the decodes of several documents in
        // turn (replies that name the same things, read one after the other).
        copied,
    };
    explicit StringPool(Keys keys = Keys::borrowed)
        : copyKeys_(keys == Keys::copied) {}
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    QString text(std::string_view utf8);

    // An array of at least kSharedListMinItems items that are all strings, as one list: an array
    // of the same texts in the same order that this pool read before (in this document or an
    // earlier one: a group's members in "/group" and again in "/proxies") gives back that list
    // itself, shared, instead of a copy built name by name. nullopt for a shorter array or one
    // with an item that is no string (read those item by item).
    static constexpr size_t kSharedListMinItems = 16;
    std::optional<QList<QString>> textList(simdjson::dom::array array);

private:
    // Open addressing with linear probing over slots of eight bytes (a part of the hash and the
    // entry's place), so that the probed table of a reply with ten thousand names stays in the
    // processor's nearer caches: a lookup is a hash, a slot and, mostly, one comparison.
    struct Entry {
        std::string_view key;
        size_t hash = 0;
        QString text;
    };
    void grow();
    std::string_view keep(std::string_view utf8);

    struct KnownList {
        std::string texts; // each item's length and bytes, one after the other
        QList<QString> list;
    };

    bool copyKeys_;
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> slots_; // 0: empty; else the hash's upper half, then the entry's place + 1
    std::vector<std::unique_ptr<char[]>> keyBlocks_;
    char* keyNext_ = nullptr;
    size_t keyBlockLeft_ = 0;
    std::unordered_multimap<size_t, KnownList> lists_;
    std::string listKey_; // scratch
};

class ObjectReader {
public:
    // `value` must be an object, else JsonDecodeError at `path`.
    ObjectReader(simdjson::dom::element value, const Path& path, StringPool& pool);

    const Path& path() const { return path_; }

    // Present and not null.
    bool has(std::string_view key) const { return present(key).has_value(); }
    // Fails unless the key is there; null is accepted (for lists the core sends as null
    // before its configuration is applied).
    void requiredPresent(std::string_view key) const;

    template <typename T> T required(std::string_view key) const {
        const Path at(path_, key);
        return read<T>(requiredValue(key, at), at);
    }

    // A required text that hardly ever repeats (a time stamp): built on its own, not looked up
    // in the pool, which then stays small for the names that do repeat.
    QString requiredUniqueText(std::string_view key) const {
        const Path at(path_, key);
        return decodeValue<QString>(requiredValue(key, at), at);
    }

    template <typename T> std::optional<T> optional(std::string_view key) const {
        const std::optional<simdjson::dom::element> v = present(key);
        if (!v)
            return std::nullopt;
        return read<T>(*v, Path(path_, key));
    }

    template <typename F>
    auto optionalRecord(std::string_view key, F fn) const
        -> std::optional<std::invoke_result_t<F&, ObjectReader&>> {
        const std::optional<simdjson::dom::element> v = present(key);
        if (!v)
            return std::nullopt;
        const Path at(path_, key);
        ObjectReader inner(*v, at, pool_);
        return fn(inner);
    }

    // Lists of scalars (T) or of records decoded by `fn(ObjectReader&)`.
    template <typename T> QList<T> requiredList(std::string_view key) const {
        const Path at(path_, key);
        return scalarList<T>(requiredValue(key, at), at);
    }
    template <typename T> std::optional<QList<T>> optionalList(std::string_view key) const {
        const std::optional<simdjson::dom::element> v = present(key);
        if (!v)
            return std::nullopt;
        return scalarList<T>(*v, Path(path_, key));
    }
    template <typename F>
    auto requiredRecordList(std::string_view key, F fn) const
        -> QList<std::invoke_result_t<F&, ObjectReader&>> {
        const Path at(path_, key);
        return recordList(requiredValue(key, at), at, fn);
    }
    template <typename F>
    auto optionalRecordList(std::string_view key, F fn) const
        -> std::optional<QList<std::invoke_result_t<F&, ObjectReader&>>> {
        const std::optional<simdjson::dom::element> v = present(key);
        if (!v)
            return std::nullopt;
        return recordList(*v, Path(path_, key), fn);
    }

    // A map from text keys to records decoded by `fn(ObjectReader&)`.
    template <typename F>
    auto requiredRecordMap(std::string_view key, F fn) const
        -> QMap<QString, std::invoke_result_t<F&, ObjectReader&>> {
        using R = std::invoke_result_t<F&, ObjectReader&>;
        const Path at(path_, key);
        const simdjson::dom::element v = requiredValue(key, at);
        simdjson::dom::object object;
        if (v.get_object().get(object))
            wrongType(v, at, "object");
        // The core sends the keys in ascending order: each goes in at the end at once, moved.
        std::map<QString, R> out;
        for (const auto field : object) {
            const Path entry = Path::mapKey(at, field.key);
            ObjectReader inner(field.value, entry, pool_);
            out.insert_or_assign(out.end(), pool_.text(field.key), fn(inner)); // a repeated key: the last
        }
        return QMap<QString, R>(std::move(out));
    }

    // The same entries handed one by one to `visit(key, value)`, in the reply's order, as each is
    // decoded: a large map read for a few of its fields without holding all of it at once.
    template <typename F, typename V> void requiredRecordEach(std::string_view key, F fn, V visit) const {
        const Path at(path_, key);
        const simdjson::dom::element v = requiredValue(key, at);
        simdjson::dom::object object;
        if (v.get_object().get(object))
            wrongType(v, at, "object");
        for (const auto field : object) {
            const Path entry = Path::mapKey(at, field.key);
            ObjectReader inner(field.value, entry, pool_);
            visit(pool_.text(field.key), fn(inner));
        }
    }

private:
    // Present and not null.
    std::optional<simdjson::dom::element> present(std::string_view key) const;
    simdjson::dom::element requiredValue(std::string_view key, const Path& at) const;
    static simdjson::dom::array arrayOf(simdjson::dom::element value, const Path& path);

    template <typename T> T read(simdjson::dom::element value, const Path& path) const {
        if constexpr (std::is_same_v<T, QString>) {
            std::string_view text;
            if (value.get_string().get(text))
                wrongType(value, path, "string");
            return pool_.text(text);
        } else {
            return decodeValue<T>(value, path);
        }
    }

    template <typename T> QList<T> scalarList(simdjson::dom::element value, const Path& path) const {
        const simdjson::dom::array array = arrayOf(value, path);
        if constexpr (std::is_same_v<T, QString>) {
            if (std::optional<QList<QString>> texts = pool_.textList(array))
                return *std::move(texts);
        }
        QList<T> out;
        out.reserve(qsizetype(array.size()));
        size_t i = 0;
        for (const simdjson::dom::element item : array) {
            out.append(read<T>(item, Path(path, i)));
            ++i;
        }
        return out;
    }

    template <typename F>
    auto recordList(simdjson::dom::element value, const Path& path, F& fn) const
        -> QList<std::invoke_result_t<F&, ObjectReader&>> {
        const simdjson::dom::array array = arrayOf(value, path);
        QList<std::invoke_result_t<F&, ObjectReader&>> out;
        out.reserve(qsizetype(array.size()));
        size_t i = 0;
        for (const simdjson::dom::element item : array) {
            const Path at(path, i);
            ObjectReader inner(item, at, pool_);
            out.append(fn(inner));
            ++i;
        }
        return out;
    }

    simdjson::dom::object object_;
    const Path& path_;
    StringPool& pool_;
};

// The whole of `bytes` as one JSON value; text that is not JSON fails at `path`.
simdjson::dom::element parseDocument(simdjson::dom::parser& parser, const QByteArray& bytes,
                                     const Path& path);

// Parses `bytes` (a JSON object) and decodes it with `fn(ObjectReader&)`; `root` names the
// record in error descriptions. With texts from `pool`, which may serve other documents' decodes
// too (see StringPool::Keys), or from a pool of its own.
template <typename F>
auto decodeRecord(const QByteArray& bytes, const QString& root, StringPool& pool, F fn) {
    const DomParserLease lease(bytes.size());
    const Path path(root);
    ObjectReader reader(parseDocument(lease.parser(), bytes, path), path, pool);
    return fn(reader);
}

template <typename F> auto decodeRecord(const QByteArray& bytes, const QString& root, F fn) {
    StringPool pool;
    return decodeRecord(bytes, root, pool, std::move(fn));
}

} // namespace tarnwick::api::fastjson
