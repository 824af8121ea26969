#pragma once
// An owning YAML value tree: scalars, sequences and ordered mappings, with tags, styles and anchors.

#include "common/yaml/ScalarResolver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::yaml {

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };

// Any lets the emitter choose (plain where the text allows it).
enum class ScalarStyle : std::uint8_t { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };
// Any lets the emitter choose (block, or flow inside a flow collection and when empty).
enum class CollectionStyle : std::uint8_t { Any, Block, Flow };

struct MapEntry;

namespace detail {

// A scalar's text in the 32 bytes a node has for it: up to 31 bytes in place (most of a
// profile's names, servers and rules; a std::string keeps only 15), longer ones on the heap. The
// last byte holds the room left in place, so a full text ends in its own terminator, or kOnHeap.
class ScalarText {
public:
    ScalarText() noexcept { setInPlace(0); }
    explicit ScalarText(std::string_view text) { assign(text); }
    ScalarText(const ScalarText& other) { assign(other.view()); }
    ScalarText(ScalarText&& other) noexcept
        : bytes_(other.bytes_) {
        other.setInPlace(0);
    }
    ScalarText& operator=(const ScalarText& other) {
        if (this != &other) {
            ScalarText copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ScalarText& operator=(ScalarText&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = other.bytes_;
            other.setInPlace(0);
        }
        return *this;
    }
    ~ScalarText() { release(); }

    std::string_view view() const noexcept;
    // Always followed by a NUL.
    const char* data() const noexcept { return onHeap() ? heap().data : bytes_.data(); }

private:
    static constexpr std::size_t kInPlace = 31;
    static constexpr unsigned char kOnHeap = 0xFF;
    struct Heap {
        char* data;
        std::size_t size;
    };

    bool onHeap() const noexcept { return static_cast<unsigned char>(bytes_[kInPlace]) == kOnHeap; }
    Heap heap() const noexcept;
    void setInPlace(std::size_t size) noexcept {
        bytes_[size] = '\0';
        bytes_[kInPlace] = static_cast<char>(kInPlace - size);
    }
    void assign(std::string_view text);
    void release() noexcept;

    alignas(std::size_t) std::array<char, kInPlace + 1> bytes_;
};

} // namespace detail

class Node {
public:
    // A null scalar (plain "null").
    Node();
    Node(const Node& other);
    Node& operator=(const Node& other);
    Node(Node&&) noexcept;
    Node& operator=(Node&&) noexcept;
    ~Node();

    // --- building ---------------------------------------------------------------------------
    // A scalar with no tag: its type is resolved from the text when read back (so "80" is an int).
    static Node scalar(std::string_view text, ScalarStyle style = ScalarStyle::Any);
    // A scalar that always reads back as a string; quoted on output where plain would not.
    static Node string(std::string_view text, ScalarStyle style = ScalarStyle::Any);
    static Node integer(std::int64_t value);
    static Node boolean(bool value);
    // Shortest text that reads back as the same number, with ".0" for whole numbers.
    static Node floating(double value);
    static Node null();
    static Node sequence(CollectionStyle style = CollectionStyle::Any);
    static Node mapping(CollectionStyle style = CollectionStyle::Any);

    NodeKind kind() const noexcept { return static_cast<NodeKind>(kind_); }
    bool isScalar() const noexcept { return kind() == NodeKind::Scalar; }
    bool isSequence() const noexcept { return kind() == NodeKind::Sequence; }
    bool isMapping() const noexcept { return kind() == NodeKind::Mapping; }

    // Explicit tag in full form ("tag:yaml.org,2002:int", "!custom"); empty when the source had none.
    const std::string& tag() const noexcept;
    void setTag(std::string tag);
    ScalarStyle scalarStyle() const noexcept { return static_cast<ScalarStyle>(scalarStyle_); }
    void setScalarStyle(ScalarStyle style) { scalarStyle_ = static_cast<std::uint32_t>(style); }
    CollectionStyle collectionStyle() const noexcept {
        return static_cast<CollectionStyle>(collectionStyle_);
    }
    void setCollectionStyle(CollectionStyle style) { collectionStyle_ = static_cast<std::uint32_t>(style); }

    // Anchor defined on this node, and the anchor this node was copied from (an alias in the
    // source). The emitter writes an alias again while the copy still equals its anchor's node.
    const std::string& anchor() const noexcept;
    void setAnchor(std::string anchor);
    const std::string& aliasOf() const noexcept;
    void setAliasOf(std::string anchor);

    // Where the node starts in the source (1-based); 0 for built nodes. Columns past kMaxColumn
    // read as kMaxColumn.
    static constexpr std::size_t kMaxColumn = 0xFFFFFF;
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }
    void setPosition(std::size_t line, std::size_t column) {
        line_ = static_cast<std::uint32_t>(line);
        column_ = static_cast<std::uint32_t>(column < kMaxColumn ? column : kMaxColumn);
    }

    // --- scalars ----------------------------------------------------------------------------
    // The scalar's text as written (any type), followed by a NUL in memory. Valid until the
    // text or the node changes. Throws WrongType on a collection.
    std::string_view text() const;
    void setText(std::string_view text);
    // The type the core gives this scalar: the tag when there is one, otherwise quoted and block
    // scalars are strings and plain ones are resolved from the text. Throws on a collection.
    ScalarType scalarType() const;
    bool isNull() const noexcept;
    // Strict typed reads: throw YamlError(WrongType) with this node's line and column when the
    // node is not a scalar of that type (a quoted "80" is not an int, a plain 80 is not a string).
    std::string asString() const;
    std::int64_t asInt() const;
    bool asBool() const;
    // Ints are accepted too.
    double asFloat() const;

    // --- sequences --------------------------------------------------------------------------
    // Throw WrongType when the node is not a sequence.
    const std::vector<Node>& items() const;
    std::vector<Node>& items();
    void append(Node item);
    // index <= size; inserts before the item at index.
    void insert(std::size_t index, Node item);

    // --- mappings ---------------------------------------------------------------------------
    // Pairs in document order; keys may repeat and need not be scalars. Throw WrongType when
    // the node is not a mapping.
    const std::vector<MapEntry>& entries() const;
    std::vector<MapEntry>& entries();
    // Number of items or entries; 0 for scalars.
    std::size_t size() const noexcept;

    // The value of the first entry whose key is a scalar with exactly this text, or nullptr.
    const Node* find(std::string_view key) const;
    Node* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Like find, but throws MissingKey when absent.
    const Node& at(std::string_view key) const;
    Node& at(std::string_view key);
    // Typed reads of a value: nullopt when the key is absent or its value is null; throws
    // WrongType when the value is of another type.
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    std::optional<double> getFloat(std::string_view key) const;

    // Replaces the value of the first entry with this key in place (key node, position and the
    // mapping's style stay), or appends a new entry (plain key, no tag) at the end.
    void set(std::string_view key, Node value);
    // Appends an entry without looking for an existing key.
    void append(Node key, Node value);
    // Removes every entry whose key is a scalar with this text; returns how many went.
    std::size_t remove(std::string_view key);

    // Same kind, tag, style, text and children; anchors, aliases and positions are ignored.
    friend bool operator==(const Node& a, const Node& b);

private:
    struct Extras;
    Node(NodeKind kind, std::string tag);
    Extras& extras();
    [[noreturn]] void throwWrongType(std::string_view expected) const;
    // The member of the union that `kind_` names: made from `other`'s (same kind), or ended.
    void constructValue(NodeKind kind);
    void copyValueFrom(const Node& other);
    void moveValueFrom(Node& other) noexcept;
    void destroyValue() noexcept;

    // Tags, anchors and aliases are rare; keeping them apart keeps large trees small.
    std::unique_ptr<Extras> extras_;
    // A node is one of the three for its whole life, so they share their room: a profile's tree
    // holds hundreds of thousands of nodes, and every byte of a node is memory touched anew.
    union {
        detail::ScalarText text_;
        std::vector<Node> items_;
        std::vector<MapEntry> entries_;
    };
    // The rest in eight bytes: 48 a node.
    std::uint32_t line_ = 0;
    std::uint32_t column_ : 24 = 0;
    std::uint32_t kind_ : 2 = static_cast<std::uint32_t>(NodeKind::Scalar);
    std::uint32_t scalarStyle_ : 3 = static_cast<std::uint32_t>(ScalarStyle::Any);
    std::uint32_t collectionStyle_ : 2 = static_cast<std::uint32_t>(CollectionStyle::Any);
};

struct MapEntry {
    Node key;
    Node value;
};

// As ==, and the anchors, aliases and positions the same too: the tree a load gives, exactly.
bool identical(const Node& a, const Node& b);

} // namespace tarnwick::yaml
