/*
 * Implements a value tree whose nodes keep a text, a list of nodes or a list of key and value
 * pairs in the same storage. kind_ tells which of the three is alive, so construction, copy, move
 * and destruction switch on it and must agree. Typed reads first work out a scalar's type from its
 * tag, style and text, then parse the text, and throw with the node's position when either step
 * fails. Lookups by key walk the entries in order, and the typed getters put such a lookup in
 * front of the same reads.
 */
#include "common/yaml/Node.h"

#include "common/yaml/YamlError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace tarnwick::yaml {

namespace {

std::string_view kindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::Scalar:
        return "scalar";
    case NodeKind::Sequence:
        return "sequence";
    case NodeKind::Mapping:
        return "mapping";
    }
    return "node";
}

// The kind is tested first because text() throws on a collection, and a mapping may have
// collections as keys. Style and tag play no part: a quoted "80" and a plain 80 both match 80.
bool keyMatches(const Node& key, std::string_view text) {
    return key.isScalar() && key.text() == text;
}

} // namespace

// A profile's tree has hundreds of thousands of nodes, every byte of them touched anew.
static_assert(sizeof(Node) <= 48);

struct Node::Extras {
    std::string tag;
    std::string anchor;
    std::string aliasOf;
};

namespace {
const std::string kEmpty;
} // namespace

namespace detail {

// Copied out with memcpy because the storage is an array of char, not a Heap object that could be
// read in place. The result means something only while onHeap() is true.
ScalarText::Heap ScalarText::heap() const noexcept {
    Heap heap;
    std::memcpy(&heap, bytes_.data(), sizeof heap);
    return heap;
}

std::string_view ScalarText::view() const noexcept {
    if (onHeap()) {
        const Heap stored = heap();
        return {stored.data, stored.size};
    }
    // The last byte holds 31 minus the length: a text of 5 bytes stores 26, and 31 - 26 gives 5
    // again. A text of 31 bytes stores 0, which is its terminator too.
    return {bytes_.data(), kInPlace - static_cast<unsigned char>(bytes_[kInPlace])};
}

void ScalarText::assign(std::string_view text) {
    if (text.size() <= kInPlace) {
        if (!text.empty()) // an empty view may have no data at all
            std::memcpy(bytes_.data(), text.data(), text.size());
        setInPlace(text.size());
        return;
    }
    // Only constructors call assign, so there is no earlier block to free here. A text of 40 bytes
    // takes 41, the last one for the NUL that data() promises.
    const Heap stored{new char[text.size() + 1], text.size()};
    std::memcpy(stored.data, text.data(), text.size());
    stored.data[text.size()] = '\0';
    std::memcpy(bytes_.data(), &stored, sizeof stored);
    // In-place texts leave 0 to 31 in this byte, so 0xFF cannot be mistaken for one of them.
    bytes_[kInPlace] = static_cast<char>(kOnHeap);
}

void ScalarText::release() noexcept {
    if (onHeap()) {
        delete[] heap().data;
        // Back to an empty in-place text, so that a second release does not free the block again.
        setInPlace(0);
    }
}

static_assert(sizeof(ScalarText) == 32);

} // namespace detail

Node::Node()
    : text_("null") {}

Node::Node(NodeKind kind, std::string tag)
    : kind_(static_cast<std::uint32_t>(kind)) {
    constructValue(kind);
    setTag(std::move(tag));
}

// Starts the life of one union member in raw storage. No other member may be alive at this point,
// or what it owns would never be freed.
void Node::constructValue(NodeKind kind) {
    switch (kind) {
    case NodeKind::Scalar:
        new (&text_) detail::ScalarText();
        return;
    case NodeKind::Sequence:
        new (&items_) std::vector<Node>();
        return;
    case NodeKind::Mapping:
        new (&entries_) std::vector<MapEntry>();
        return;
    }
}

// Needs storage with no live member and a kind_ already equal to the other node's, since
// destroyValue will later choose by this node's own kind_.
void Node::copyValueFrom(const Node& other) {
    switch (other.kind()) {
    case NodeKind::Scalar:
        new (&text_) detail::ScalarText(other.text_);
        return;
    case NodeKind::Sequence:
        new (&items_) std::vector<Node>(other.items_);
        return;
    case NodeKind::Mapping:
        new (&entries_) std::vector<MapEntry>(other.entries_);
        return;
    }
}

// The other node's member is emptied but stays alive, and its kind_ is unchanged, so its
// destructor still ends the right member.
void Node::moveValueFrom(Node& other) noexcept {
    switch (other.kind()) {
    case NodeKind::Scalar:
        new (&text_) detail::ScalarText(std::move(other.text_));
        return;
    case NodeKind::Sequence:
        new (&items_) std::vector<Node>(std::move(other.items_));
        return;
    case NodeKind::Mapping:
        new (&entries_) std::vector<MapEntry>(std::move(other.entries_));
        return;
    }
}

// Leaves the storage without a live member. A new one must be constructed before the node is read
// or destroyed, or the destructor would end the old one twice.
void Node::destroyValue() noexcept {
    switch (kind()) {
    case NodeKind::Scalar:
        text_.~ScalarText();
        return;
    case NodeKind::Sequence:
        items_.~vector();
        return;
    case NodeKind::Mapping:
        entries_.~vector();
        return;
    }
}

Node::Node(const Node& other)
    : extras_(other.extras_ ? std::make_unique<Extras>(*other.extras_) : nullptr)
    , line_(other.line_)
    , column_(other.column_)
    , kind_(other.kind_)
    , scalarStyle_(other.scalarStyle_)
    , collectionStyle_(other.collectionStyle_) {
    copyValueFrom(other);
}

Node& Node::operator=(const Node& other) {
    if (this != &other) {
        // The whole tree is copied before this node changes, so a failed allocation leaves it as
        // it was. This also covers copying from one of its own children.
        Node copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The node moved from keeps its kind, styles and position but has an empty value and no tag,
// anchor or alias. Being noexcept matters: std::vector then moves nodes when it grows instead of
// copying whole subtrees.
Node::Node(Node&& other) noexcept
    : extras_(std::move(other.extras_))
    , line_(other.line_)
    , column_(other.column_)
    , kind_(other.kind_)
    , scalarStyle_(other.scalarStyle_)
    , collectionStyle_(other.collectionStyle_) {
    moveValueFrom(other);
}

Node& Node::operator=(Node&& other) noexcept {
    if (this != &other) {
        // Taken out first: `other` may live inside this node's own children.
        Node taken(std::move(other));
        // Must run while kind_ is still the old one, since it picks the member to end. The new
        // kind_ has to be in place before the node is next destroyed.
        destroyValue();
        kind_ = taken.kind_;
        scalarStyle_ = taken.scalarStyle_;
        collectionStyle_ = taken.collectionStyle_;
        line_ = taken.line_;
        column_ = taken.column_;
        extras_ = std::move(taken.extras_);
        moveValueFrom(taken);
    }
    return *this;
}

// The language does not destroy union members by itself, so the live one is ended here; extras_
// then frees itself. The destructor is defined in this file because unique_ptr needs the complete
// Extras to delete it.
Node::~Node() {
    destroyValue();
}

Node::Extras& Node::extras() {
    if (!extras_) {
        extras_ = std::make_unique<Extras>();
    }
    return *extras_;
}

const std::string& Node::tag() const noexcept {
    // The shared empty string allows returning a reference without allocating extras for nodes
    // that have none.
    return extras_ ? extras_->tag : kEmpty;
}

void Node::setTag(std::string tag) {
    // An empty tag on a node without extras would change nothing, so no block is allocated for it.
    // Where extras exist, it clears the old tag. The anchor and alias setters follow the same
    // rule.
    if (!tag.empty() || extras_) {
        extras().tag = std::move(tag);
    }
}

const std::string& Node::anchor() const noexcept {
    return extras_ ? extras_->anchor : kEmpty;
}

void Node::setAnchor(std::string anchor) {
    if (!anchor.empty() || extras_) {
        extras().anchor = std::move(anchor);
    }
}

const std::string& Node::aliasOf() const noexcept {
    return extras_ ? extras_->aliasOf : kEmpty;
}

void Node::setAliasOf(std::string anchor) {
    if (!anchor.empty() || extras_) {
        extras().aliasOf = std::move(anchor);
    }
}

Node Node::scalar(std::string_view text, ScalarStyle style) {
    Node node(NodeKind::Scalar, {});
    node.text_ = detail::ScalarText(text);
    node.setScalarStyle(style);
    return node;
}

Node Node::string(std::string_view text, ScalarStyle style) {
    // The explicit tag is what keeps a text like "80" a string; scalar("80") has none and resolves
    // to an integer.
    Node node(NodeKind::Scalar, std::string(kStrTag));
    node.text_ = detail::ScalarText(text);
    node.setScalarStyle(style);
    return node;
}

Node Node::integer(std::int64_t value) {
    Node node(NodeKind::Scalar, std::string(kIntTag));
    node.text_ = detail::ScalarText(std::to_string(value));
    return node;
}

Node Node::boolean(bool value) {
    Node node(NodeKind::Scalar, std::string(kBoolTag));
    node.text_ = detail::ScalarText(value ? "true" : "false");
    return node;
}

Node Node::floating(double value) {
    Node node(NodeKind::Scalar, std::string(kFloatTag));
    // NaN and the infinities are handled first because to_chars would write "nan" and "inf"
    // without YAML's leading dot.
    if (std::isnan(value)) {
        node.text_ = detail::ScalarText(".nan");
    } else if (std::isinf(value)) {
        node.text_ = detail::ScalarText(value > 0 ? ".inf" : "-.inf");
    } else {
        std::array<char, 32> buffer{};
        // Without a precision, to_chars gives the shortest text that parses back to the same
        // double, which fits in 32 characters.
        auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
        // Whole numbers keep a fraction so that they read back as floats.
        if (text.find_first_of(".eEn") == std::string::npos) {
            // 80.0 is printed as "80" and becomes "80.0"; "0.5" and "1e+100" already have a dot or
            // an exponent and stay.
            text += ".0";
        }
        node.text_ = detail::ScalarText(text);
    }
    return node;
}

Node Node::null() {
    Node node(NodeKind::Scalar, std::string(kNullTag));
    node.text_ = detail::ScalarText("null");
    return node;
}

Node Node::sequence(CollectionStyle style) {
    Node node(NodeKind::Sequence, {});
    node.setCollectionStyle(style);
    return node;
}

Node Node::mapping(CollectionStyle style) {
    Node node(NodeKind::Mapping, {});
    node.setCollectionStyle(style);
    return node;
}

void Node::throwWrongType(std::string_view expected) const {
    std::string found(kindName(kind()));
    if (isScalar()) {
        // The error quotes at most the first 64 bytes, so a huge scalar does not fill the message.
        // scalarType() cannot lead back here, as the node is known to be a scalar.
        found = std::string(typeName(scalarType())) + " \"" + std::string(text_.view().substr(0, 64)) + "\"";
    }
    throw YamlError(YamlErrorKind::WrongType, "expected " + std::string(expected) + ", found " + found, line_,
                    column_);
}

std::string_view Node::text() const {
    if (!isScalar()) {
        throwWrongType("a scalar");
    }
    return text_.view();
}

void Node::setText(std::string_view text) {
    if (!isScalar()) {
        throwWrongType("a scalar");
    }
    // The new text is built before the old one is released, so the argument may be a view into
    // this node's own text.
    text_ = detail::ScalarText(text);
}

ScalarType Node::scalarType() const {
    if (!isScalar()) {
        throwWrongType("a scalar");
    }
    // The tag comes first and overrides the style: a quoted text tagged as an int is an int.
    // Without a tag, Any counts as plain, so built scalars are resolved from their text.
    if (!tag().empty()) {
        return typeOfTag(tag());
    }
    if (scalarStyle() == ScalarStyle::Plain || scalarStyle() == ScalarStyle::Any) {
        return resolvePlain(text_.view());
    }
    return ScalarType::String;
}

bool Node::isNull() const noexcept {
    // scalarType() throws on a collection, which would end the program in a noexcept function, so
    // the kind is tested first.
    return isScalar() && scalarType() == ScalarType::Null;
}

std::string Node::asString() const {
    if (!isScalar() || scalarType() != ScalarType::String) {
        throwWrongType("a string");
    }
    return std::string(text_.view());
}

std::int64_t Node::asInt() const {
    if (!isScalar() || scalarType() != ScalarType::Int) {
        throwWrongType("an integer");
    }
    // The type alone does not promise a value: digits beyond the 64-bit range still resolve as an
    // integer, so the parse is checked separately.
    auto value = parseInt(text_.view());
    if (!value) {
        throw YamlError(YamlErrorKind::WrongType,
                        "integer \"" + std::string(text_.view().substr(0, 64)) + "\" out of range", line_,
                        column_);
    }
    return *value;
}

bool Node::asBool() const {
    if (!isScalar() || scalarType() != ScalarType::Bool) {
        throwWrongType("a boolean");
    }
    // A tag can make the type Bool whatever the text is, so the text may still fail to parse.
    auto value = parseBool(text_.view());
    if (!value) {
        throwWrongType("a boolean");
    }
    return *value;
}

double Node::asFloat() const {
    if (isScalar() && scalarType() == ScalarType::Int) {
        // Goes through asInt, so an integer out of range throws here too. Values beyond 2^53 may
        // be rounded to the nearest double.
        return static_cast<double>(asInt());
    }
    if (!isScalar() || scalarType() != ScalarType::Float) {
        throwWrongType("a number");
    }
    auto value = parseFloat(text_.view());
    if (!value) {
        throwWrongType("a number");
    }
    return *value;
}

const std::vector<Node>& Node::items() const {
    if (!isSequence()) {
        throwWrongType("a sequence");
    }
    return items_;
}

std::vector<Node>& Node::items() {
    if (!isSequence()) {
        throwWrongType("a sequence");
    }
    return items_;
}

// The item is taken by value, so a copy of one of this list's own items is complete before the
// vector can reallocate.
void Node::append(Node item) {
    items().push_back(std::move(item));
}

void Node::insert(std::size_t index, Node item) {
    auto& list = items();
    // An index equal to the size appends. A larger one would form an iterator outside the vector,
    // so it is refused before the arithmetic below.
    if (index > list.size()) {
        throw YamlError(YamlErrorKind::WrongType, "insert position " + std::to_string(index) +
                                                      " past the end of a sequence of " +
                                                      std::to_string(list.size()));
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

const std::vector<MapEntry>& Node::entries() const {
    if (!isMapping()) {
        throwWrongType("a mapping");
    }
    return entries_;
}

std::vector<MapEntry>& Node::entries() {
    if (!isMapping()) {
        throwWrongType("a mapping");
    }
    return entries_;
}

std::size_t Node::size() const noexcept {
    switch (kind()) {
    case NodeKind::Sequence:
        return items_.size();
    case NodeKind::Mapping:
        return entries_.size();
    case NodeKind::Scalar:
        break;
    }
    return 0;
}

// Throws WrongType through entries() when the node is not a mapping, so nullptr always means that
// the key is absent. The pointer holds only until entries are added or removed.
const Node* Node::find(std::string_view key) const {
    for (const auto& entry : entries()) {
        if (keyMatches(entry.key, key)) {
            return &entry.value;
        }
    }
    return nullptr;
}

Node* Node::find(std::string_view key) {
    for (auto& entry : entries()) {
        if (keyMatches(entry.key, key)) {
            return &entry.value;
        }
    }
    return nullptr;
}

const Node& Node::at(std::string_view key) const {
    if (const Node* value = find(key)) {
        return *value;
    }
    // An absent key has no position of its own, so the error carries the mapping's.
    throw YamlError(YamlErrorKind::MissingKey, "missing key \"" + std::string(key) + "\"", line_, column_);
}

Node& Node::at(std::string_view key) {
    if (Node* value = find(key)) {
        return *value;
    }
    throw YamlError(YamlErrorKind::MissingKey, "missing key \"" + std::string(key) + "\"", line_, column_);
}

namespace {

// Shared by the typed getters, with `read` as the strict conversion. An absent key and a null
// value both give nullopt, so a caller who must tell them apart needs find.
template <typename T, typename Read>
std::optional<T> typedValue(const Node& mapping, std::string_view key, Read read) {
    // Outside the try block: when `mapping` is not a mapping at all, the error is about that node
    // and gets no key in front.
    const Node* value = mapping.find(key);
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    try {
        return read(*value);
    } catch (const YamlError& error) {
        // Name the key: "port: expected an integer …" is what a reader of the profile needs.
        throw YamlError(error.kind(), std::string(key) + ": " + error.problem(), error.line(),
                        error.column());
    }
}

} // namespace

std::optional<std::string> Node::getString(std::string_view key) const {
    return typedValue<std::string>(*this, key, [](const Node& n) { return n.asString(); });
}

std::optional<std::int64_t> Node::getInt(std::string_view key) const {
    return typedValue<std::int64_t>(*this, key, [](const Node& n) { return n.asInt(); });
}

std::optional<bool> Node::getBool(std::string_view key) const {
    return typedValue<bool>(*this, key, [](const Node& n) { return n.asBool(); });
}

std::optional<double> Node::getFloat(std::string_view key) const {
    return typedValue<double>(*this, key, [](const Node& n) { return n.asFloat(); });
}

void Node::set(std::string_view key, Node value) {
    // find also throws on a node that is not a mapping, which is why entries_ can be used directly
    // below.
    if (Node* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.push_back(MapEntry{Node::scalar(key), std::move(value)});
}

void Node::append(Node key, Node value) {
    entries().push_back(MapEntry{std::move(key), std::move(value)});
}

// `key` must not be a view into this mapping's own keys: erasing moves later entries over earlier
// ones, and the text under the view would change during the walk.
std::size_t Node::remove(std::string_view key) {
    auto& list = entries();
    std::size_t before = list.size();
    std::erase_if(list, [key](const MapEntry& entry) { return keyMatches(entry.key, key); });
    return before - list.size();
}

// Tags are compared as written, so integer(1) and scalar("1") differ although both read as 1. The
// order of entries counts as well: {a: 1, b: 2} is not equal to {b: 2, a: 1}.
bool operator==(const Node& a, const Node& b) {
    if (a.kind_ != b.kind_ || a.tag() != b.tag()) {
        return false;
    }
    switch (a.kind()) {
    case NodeKind::Scalar:
        return a.text_.view() == b.text_.view() && a.scalarStyle_ == b.scalarStyle_;
    case NodeKind::Sequence:
        return a.collectionStyle_ == b.collectionStyle_ && a.items_ == b.items_;
    case NodeKind::Mapping:
        if (a.collectionStyle_ != b.collectionStyle_ || a.entries_.size() != b.entries_.size()) {
            return false;
        }
        // MapEntry has no == of its own, so the pairs are compared by hand. The sizes were found
        // equal above, which keeps the index valid for both.
        for (std::size_t i = 0; i < a.entries_.size(); ++i) {
            if (!(a.entries_[i].key == b.entries_[i].key) || !(a.entries_[i].value == b.entries_[i].value)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// Recurses through itself rather than through ==, so anchors, aliases and positions are compared
// at every depth, not just at the root.
bool identical(const Node& a, const Node& b) {
    if (a.kind() != b.kind() || a.tag() != b.tag() || a.anchor() != b.anchor() ||
        a.aliasOf() != b.aliasOf() || a.line() != b.line() || a.column() != b.column()) {
        return false;
    }
    switch (a.kind()) {
    case NodeKind::Scalar:
        return a.text() == b.text() && a.scalarStyle() == b.scalarStyle();
    case NodeKind::Sequence:
        // std::equal is given both ends, so lists of different lengths compare as unequal without
        // a size check beforehand.
        return a.collectionStyle() == b.collectionStyle() &&
               std::equal(a.items().begin(), a.items().end(), b.items().begin(), b.items().end(),
                          [](const Node& x, const Node& y) { return identical(x, y); });
    case NodeKind::Mapping:
        return a.collectionStyle() == b.collectionStyle() &&
               std::equal(a.entries().begin(), a.entries().end(), b.entries().begin(), b.entries().end(),
                          [](const MapEntry& x, const MapEntry& y) {
                              return identical(x.key, y.key) && identical(x.value, y.value);
                          });
    }
    return false;
}

} // namespace tarnwick::yaml
