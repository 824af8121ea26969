#include "common/yaml/Parser.h"

#include "common/yaml/YamlError.h"

#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnwick::yaml {

namespace {

std::string text(const yaml_char_t* value) {
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

std::size_t oneBased(std::size_t zeroBased) {
    return zeroBased == std::numeric_limits<std::size_t>::max() ? 0 : zeroBased + 1;
}

ScalarStyle scalarStyleOf(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_PLAIN_SCALAR_STYLE:
        return ScalarStyle::Plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
        return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
        return ScalarStyle::Folded;
    case YAML_ANY_SCALAR_STYLE:
        break;
    }
    return ScalarStyle::Any;
}

CollectionStyle sequenceStyleOf(yaml_sequence_style_t style) {
    switch (style) {
    case YAML_BLOCK_SEQUENCE_STYLE:
        return CollectionStyle::Block;
    case YAML_FLOW_SEQUENCE_STYLE:
        return CollectionStyle::Flow;
    case YAML_ANY_SEQUENCE_STYLE:
        break;
    }
    return CollectionStyle::Any;
}

CollectionStyle mappingStyleOf(yaml_mapping_style_t style) {
    switch (style) {
    case YAML_BLOCK_MAPPING_STYLE:
        return CollectionStyle::Block;
    case YAML_FLOW_MAPPING_STYLE:
        return CollectionStyle::Flow;
    case YAML_ANY_MAPPING_STYLE:
        break;
    }
    return CollectionStyle::Any;
}

void stripAnchors(Node& node) {
    node.setAnchor({});
    if (node.isSequence()) {
        for (auto& item : node.items()) {
            stripAnchors(item);
        }
    } else if (node.isMapping()) {
        for (auto& entry : node.entries()) {
            stripAnchors(entry.key);
            stripAnchors(entry.value);
        }
    }
}

// Owns libyaml's parser and event so that every exit frees them.
class EventReader {
public:
    explicit EventReader(std::string_view yaml)
        : yaml_(yaml) {
        if (yaml_parser_initialize(&parser_) == 0) {
            throw YamlError(YamlErrorKind::Syntax, "cannot initialise the YAML parser");
        }
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                     yaml.size());
    }
    ~EventReader() {
        clearEvent();
        yaml_parser_delete(&parser_);
    }
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    const yaml_event_t& next() {
        clearEvent();
        if (yaml_parser_parse(&parser_, &event_) == 0) {
            throwParserError();
        }
        haveEvent_ = true;
        return event_;
    }

private:
    void clearEvent() {
        if (haveEvent_) {
            yaml_event_delete(&event_);
            haveEvent_ = false;
        }
    }

    [[noreturn]] void throwParserError() const {
        std::string problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
        std::size_t line = 0;
        std::size_t column = 0;
        if (parser_.error == YAML_READER_ERROR) {
            // Reader errors (bad encoding) carry a byte offset instead of a mark.
            std::size_t offset = std::min(parser_.problem_offset, yaml_.size());
            std::string_view before = yaml_.substr(0, offset);
            line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
            auto lastBreak = before.rfind('\n');
            column = offset - (lastBreak == std::string_view::npos ? 0 : lastBreak + 1) + 1;
        } else {
            line = oneBased(parser_.problem_mark.line);
            column = oneBased(parser_.problem_mark.column);
        }
        std::string context;
        if (parser_.context != nullptr) {
            context = parser_.context;
            context += " at line " + std::to_string(oneBased(parser_.context_mark.line)) + ", column " +
                       std::to_string(oneBased(parser_.context_mark.column));
        }
        throw YamlError(YamlErrorKind::Syntax, std::move(problem), line, column, std::move(context));
    }

    std::string_view yaml_;
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool haveEvent_ = false;
};

// Builds the tree from parser events, counting nodes, depth and aliases as it goes.
class TreeBuilder {
public:
    // Positions are read `lineOffset` lines further down: a piece of a larger text.
    explicit TreeBuilder(const LoadLimits& limits, std::size_t lineOffset = 0)
        : limits_(limits)
        , lineOffset_(lineOffset) {}

    std::size_t nodes() const noexcept { return nodes_; }
    std::size_t aliases() const noexcept { return aliases_; }

    std::optional<Node> build(EventReader& reader) {
        std::size_t documents = 0;
        for (;;) {
            const yaml_event_t& event = reader.next();
            line_ = oneBased(event.start_mark.line);
            column_ = oneBased(event.start_mark.column);
            switch (event.type) {
            case YAML_STREAM_END_EVENT:
                return std::move(root_);
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1) {
                    fail(YamlErrorKind::MultipleDocuments, "expected a single document but found another");
                }
                break;
            case YAML_SCALAR_EVENT:
                onScalar(event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                open(Node::sequence(sequenceStyleOf(event.data.sequence_start.style)),
                     text(event.data.sequence_start.tag), text(event.data.sequence_start.anchor));
                break;
            case YAML_MAPPING_START_EVENT:
                open(Node::mapping(mappingStyleOf(event.data.mapping_start.style)),
                     text(event.data.mapping_start.tag), text(event.data.mapping_start.anchor));
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                close();
                break;
            case YAML_ALIAS_EVENT:
                onAlias(text(event.data.alias.anchor));
                break;
            case YAML_NO_EVENT:
            case YAML_STREAM_START_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                break;
            }
        }
    }

private:
    struct Built {
        Node node;
        std::size_t nodes = 1;  // size of the subtree
        std::size_t height = 0; // collections on the longest path down, this one included
    };
    // An open collection. Its children wait at the end of `items_` or `entries_` (shared by
    // all open collections, innermost last) and move into it once, sized exactly, when it
    // closes: lists are not regrown item by item, nor left with spare capacity. A long list that
    // is alone there (a profile's rules, its proxies) takes the whole waiting list instead of a
    // copy: tens of thousands of nodes are not written to fresh memory a second time.
    struct Frame {
        Built built;
        std::string anchor;
        std::optional<Node> pendingKey;
        std::size_t firstChild = 0;
    };
    struct Anchored {
        Node node;
        std::size_t nodes;
        std::size_t height;
    };

    [[noreturn]] void fail(YamlErrorKind kind, std::string problem) const {
        throw YamlError(kind, std::move(problem), line_, column_);
    }

    void countNodes(std::size_t count) {
        if (count > limits_.maxNodes || nodes_ > limits_.maxNodes - count) {
            fail(YamlErrorKind::TooManyNodes,
                 "document has more than " + std::to_string(limits_.maxNodes) + " nodes (aliases expanded)");
        }
        nodes_ += count;
    }

    void positioned(Node& node) const { node.setPosition(line_ + lineOffset_, column_); }

    void onScalar(const yaml_event_t& event) {
        countNodes(1);
        const auto& data = event.data.scalar;
        Node node = Node::scalar(std::string_view(reinterpret_cast<const char*>(data.value), data.length),
                                 scalarStyleOf(data.style));
        node.setTag(text(data.tag));
        node.setAnchor(text(data.anchor));
        positioned(node);
        Built built{std::move(node)};
        registerAnchor(text(data.anchor), built);
        add(std::move(built));
    }

    void open(Node node, std::string tag, std::string anchor) {
        if (stack_.size() + 1 > limits_.maxDepth) {
            fail(YamlErrorKind::TooDeep,
                 "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels");
        }
        countNodes(1);
        node.setTag(std::move(tag));
        node.setAnchor(anchor);
        positioned(node);
        const std::size_t first = node.isSequence() ? items_.size() : entries_.size();
        stack_.push_back(Frame{Built{std::move(node), 1, 1}, std::move(anchor), std::nullopt, first});
    }

    void close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Node& collection = frame.built.node;
        if (collection.isSequence()) {
            takeChildren(items_, frame.firstChild, collection.items());
        } else {
            takeChildren(entries_, frame.firstChild, collection.entries());
        }
        registerAnchor(frame.anchor, frame.built);
        add(std::move(frame.built));
    }

    void onAlias(const std::string& name) {
        if (++aliases_ > limits_.maxAliases) {
            fail(YamlErrorKind::TooManyAliases,
                 "document has more than " + std::to_string(limits_.maxAliases) + " aliases");
        }
        auto found = anchors_.find(name);
        if (found == anchors_.end()) {
            fail(YamlErrorKind::UnknownAlias, "alias *" + name + " names no anchor defined before it");
        }
        const Anchored& target = found->second;
        if (stack_.size() + target.height > limits_.maxDepth) {
            fail(YamlErrorKind::TooDeep,
                 "alias *" + name + " nests deeper than " + std::to_string(limits_.maxDepth) + " levels");
        }
        countNodes(target.nodes);
        Node copy = target.node;
        copy.setAliasOf(name);
        positioned(copy);
        add(Built{std::move(copy), target.nodes, target.height});
    }

    void registerAnchor(const std::string& name, const Built& built) {
        if (name.empty()) {
            return;
        }
        // The kept copy is memory too, so it counts against the node bound.
        countNodes(built.nodes);
        Node copy = built.node;
        stripAnchors(copy);
        // A later anchor of the same name replaces the earlier one for the aliases after it.
        anchors_.insert_or_assign(name, Anchored{std::move(copy), built.nodes, built.height});
    }

    void add(Built built) {
        if (stack_.empty()) {
            root_ = std::move(built.node);
            return;
        }
        Frame& parent = stack_.back();
        parent.built.nodes += built.nodes;
        parent.built.height = std::max(parent.built.height, built.height + 1);
        if (parent.built.node.isSequence()) {
            items_.push_back(std::move(built.node));
        } else if (!parent.pendingKey) {
            parent.pendingKey = std::move(built.node);
        } else {
            entries_.push_back(MapEntry{std::move(*parent.pendingKey), std::move(built.node)});
            parent.pendingKey.reset();
        }
    }

    static constexpr std::size_t kTakenWhole = 4096;

    template <typename T>
    static void takeChildren(std::vector<T>& pending, std::size_t first, std::vector<T>& into) {
        if (first == 0 && pending.size() >= kTakenWhole) {
            into.swap(pending);
            return;
        }
        into.reserve(pending.size() - first);
        std::move(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end(),
                  std::back_inserter(into));
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }

    const LoadLimits& limits_;
    std::size_t lineOffset_;
    std::vector<Frame> stack_;
    std::vector<Node> items_;
    std::vector<MapEntry> entries_;
    std::unordered_map<std::string, Anchored> anchors_;
    std::optional<Node> root_;
    std::size_t nodes_ = 0;
    std::size_t aliases_ = 0;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

// --- loading by top-level key ------------------------------------------------------------------
//
// A large profile is a mapping of a few top-level keys, each starting a line at column 0. Such a
// text is cut before those lines and the pieces are loaded on a few threads. A piece that loads
// alone gives what the same bytes give within the whole:
// - Every cut is before a line that starts at column 0 with a letter, digit, '_' or a quote, so
//   only a key of the top mapping can begin there. A text with any other line at column 0 but
//   blanks, comments and "- " items (a key's sequence at the key's indentation) is not cut: so no
//   document markers, directives, explicit keys, anchors or tags at the top, no tabs.
// - Within the top mapping every plain or block scalar ends before column 0, so the whole's
//   scanner leaves nothing open there. What does stay open across a cut (a quoted scalar, a flow
//   collection) leaves its piece unterminated: an error, and the text is loaded in one piece.
// - An alias to an anchor of an earlier piece is unknown within its own piece: an error again.
// - Each piece must be a block mapping at column 0, without tag or anchor, with exactly one pair
//   per cut it holds; keys not repeated (nor "<<", which the readers merge) across the pieces.
// - Depth counts from the same root mapping; nodes and aliases are summed against the bounds.
// Whatever fails, the whole text is loaded in one piece, so errors and their positions are
// always those of that load. Lines are counted by LF, so texts whose lines libyaml would also
// break elsewhere (a lone CR, NEL, LS, PS) are not cut.

constexpr std::size_t kPieceBytes = 64 * 1024;
// The apps run with two heap arenas: a third thread building nodes shares an arena's lock with
// another, and the heavy profile then loaded no faster than on two.
constexpr std::size_t kMostThreads = 2;

struct Piece {
    std::string_view text;
    std::size_t firstLine = 0; // lines before it in the whole text
    std::size_t keys = 0;      // top-level keys beginning in it
};

bool startsKey(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '"' || c == '\'';
}

bool hasOtherLineBreaks(std::string_view yaml) {
    for (std::size_t at = yaml.find('\r'); at != std::string_view::npos; at = yaml.find('\r', at + 1)) {
        if (at + 1 == yaml.size() || yaml[at + 1] != '\n') {
            return true;
        }
    }
    return yaml.find("\xC2\x85") != std::string_view::npos ||
           yaml.find("\xE2\x80\xA8") != std::string_view::npos ||
           yaml.find("\xE2\x80\xA9") != std::string_view::npos;
}

// The pieces, or an empty list when the text is not cut.
std::vector<Piece> cutAtTopLevelKeys(std::string_view yaml, std::size_t pieceBytes) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(yaml[at]); };
    // UTF-16 (libyaml reads it by its BOM) is not cut by bytes.
    if (yaml.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))) {
        return {};
    }
    if (hasOtherLineBreaks(yaml)) {
        return {};
    }
    std::vector<Piece> pieces;
    std::size_t pieceStart = 0;
    std::size_t pieceLine = 0;
    std::size_t keys = 0;
    std::size_t line = 0;
    for (std::size_t start = 0; start < yaml.size(); ++line) {
        const auto* lineBreak =
            static_cast<const char*>(std::memchr(yaml.data() + start, '\n', yaml.size() - start));
        const std::size_t end =
            lineBreak != nullptr ? static_cast<std::size_t>(lineBreak - yaml.data()) + 1 : yaml.size();
        std::size_t first = start;
        if (start == 0 && yaml.starts_with("\xEF\xBB\xBF")) {
            first = 3;
        }
        const unsigned char c = first < end ? byte(first) : '\n';
        if (c == '-') {
            const unsigned char after = first + 1 < end ? byte(first + 1) : '\n';
            if (after != ' ' && after != '\t' && after != '\n' && after != '\r') {
                return {};
            }
        } else if (startsKey(c)) {
            if (keys > 0 && start - pieceStart >= pieceBytes) {
                pieces.push_back(Piece{yaml.substr(pieceStart, start - pieceStart), pieceLine, keys});
                pieceStart = start;
                pieceLine = line;
                keys = 0;
            }
            ++keys;
        } else if (c != ' ' && c != '#' && c != '\n' && c != '\r') {
            return {};
        }
        start = end;
    }
    if (keys == 0) {
        return {};
    }
    pieces.push_back(Piece{yaml.substr(pieceStart), pieceLine, keys});
    if (pieces.size() < 2) {
        return {};
    }
    return pieces;
}

struct LoadedPiece {
    std::optional<Node> root;
    std::size_t nodes = 0;
    std::size_t aliases = 0;
};

// Any failure, an exhausted heap included, sends the text to the load in one piece, which
// reports it.
bool loadPiece(const Piece& piece, const LoadLimits& limits, LoadedPiece& into) noexcept {
    try {
        EventReader reader(piece.text);
        TreeBuilder builder(limits, piece.firstLine);
        into.root = builder.build(reader);
        into.nodes = builder.nodes();
        into.aliases = builder.aliases();
        return true;
    } catch (...) {
        return false;
    }
}

bool loadPieces(const std::vector<Piece>& pieces, const LoadLimits& limits,
                std::vector<LoadedPiece>& loaded) {
    loaded.resize(pieces.size());
    // Largest first, so that the last to end is a small one.
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return pieces[a].text.size() > pieces[b].text.size();
    });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]() noexcept {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= order.size()) {
                return;
            }
            if (!loadPiece(pieces[order[index]], limits, loaded[order[index]])) {
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({cores, pieces.size(), kMostThreads});
    // New threads do the work and the caller waits: in the apps the caller is a worker that
    // shares its heap arena with other threads, while new threads are handed the arenas in turn.
    // With the caller loading too, the app's load was slower than in one piece.
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break; // no thread to be had: the ones there do the rest, and are joined below
        }
    }
    if (helpers.empty()) {
        work();
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return !failed.load();
}

} // namespace

namespace detail {

std::optional<Node> loadByTopLevelKeys(std::string_view yaml, const LoadLimits& limits,
                                       std::size_t pieceBytes) {
    if (yaml.size() > limits.maxInputBytes) {
        return std::nullopt;
    }
    const std::vector<Piece> pieces = cutAtTopLevelKeys(yaml, pieceBytes);
    if (pieces.empty()) {
        return std::nullopt;
    }
    std::vector<LoadedPiece> loaded;
    if (!loadPieces(pieces, limits, loaded)) {
        return std::nullopt;
    }
    std::size_t nodes = 1; // the one root in place of each piece's
    std::size_t aliases = 0;
    std::size_t entries = 0;
    std::unordered_set<std::string_view> keys;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::optional<Node>& root = loaded[i].root;
        if (!root || !root->isMapping() || root->collectionStyle() != CollectionStyle::Block ||
            !root->tag().empty() || !root->anchor().empty() || root->column() != 1 ||
            root->size() != pieces[i].keys) {
            return std::nullopt;
        }
        for (const MapEntry& entry : root->entries()) {
            if (!entry.key.isScalar() || entry.key.text() == "<<" || !keys.insert(entry.key.text()).second) {
                return std::nullopt;
            }
        }
        nodes += loaded[i].nodes - 1;
        aliases += loaded[i].aliases;
        entries += root->size();
    }
    if (nodes > limits.maxNodes || aliases > limits.maxAliases) {
        return std::nullopt;
    }
    Node whole = std::move(*loaded[0].root);
    whole.entries().reserve(entries);
    for (std::size_t i = 1; i < loaded.size(); ++i) {
        for (MapEntry& entry : loaded[i].root->entries()) {
            whole.entries().push_back(std::move(entry));
        }
    }
    return whole;
}

} // namespace detail

std::optional<Node> loadDocument(std::string_view yaml, const LoadLimits& limits) {
    if (yaml.size() > limits.maxInputBytes) {
        throw YamlError(YamlErrorKind::TooLarge, "input of " + std::to_string(yaml.size()) +
                                                     " bytes is larger than the limit of " +
                                                     std::to_string(limits.maxInputBytes));
    }
    if (yaml.size() >= limits.splitFromBytes) {
        if (auto whole = detail::loadByTopLevelKeys(yaml, limits, kPieceBytes)) {
            return whole;
        }
    }
    EventReader reader(yaml);
    TreeBuilder builder(limits);
    return builder.build(reader);
}

std::optional<RepeatedKey> findRepeatedTopLevelKey(std::string_view yaml, const LoadLimits& limits) {
    if (yaml.size() > limits.maxInputBytes) {
        throw YamlError(YamlErrorKind::TooLarge, "input of " + std::to_string(yaml.size()) +
                                                     " bytes is larger than the limit of " +
                                                     std::to_string(limits.maxInputBytes));
    }
    // A key as the tree reads it: its text, and whether it is a merge key ("<<" plain and
    // untagged, or tagged as a merge).
    struct Key {
        std::string text;
        bool merge = false;
    };
    const auto keyOf = [](const yaml_event_t& event) {
        const auto& scalar = event.data.scalar;
        Key key{std::string(reinterpret_cast<const char*>(scalar.value), scalar.length)};
        const std::string tag = text(scalar.tag);
        key.merge = key.text == "<<" &&
                    (tag == kMergeTag || (tag.empty() && scalar.style == YAML_PLAIN_SCALAR_STYLE));
        return key;
    };
    EventReader reader(yaml);
    // Scalars by anchor: an alias can stand for a key.
    std::unordered_map<std::string, Key> anchored;
    const yaml_event_t* event = &reader.next();
    while (event->type == YAML_STREAM_START_EVENT || event->type == YAML_DOCUMENT_START_EVENT)
        event = &reader.next();
    if (event->type != YAML_MAPPING_START_EVENT)
        return std::nullopt;
    std::unordered_set<std::string> keys;
    bool atKey = true;
    std::size_t depth = 0; // inside a key or value of the root
    for (;;) {
        event = &reader.next();
        if (event->type == YAML_SCALAR_EVENT && event->data.scalar.anchor != nullptr)
            anchored[text(event->data.scalar.anchor)] = keyOf(*event);
        else if (event->type == YAML_MAPPING_START_EVENT && event->data.mapping_start.anchor != nullptr)
            anchored.erase(text(event->data.mapping_start.anchor)); // the name stands for a collection now
        else if (event->type == YAML_SEQUENCE_START_EVENT && event->data.sequence_start.anchor != nullptr)
            anchored.erase(text(event->data.sequence_start.anchor));
        switch (event->type) {
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT:
            ++depth;
            continue;
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
            if (depth == 0)
                return std::nullopt; // the root ended
            if (--depth == 0)
                atKey = !atKey;
            continue;
        default:
            break;
        }
        if (depth > 0)
            continue;
        if (event->type != YAML_SCALAR_EVENT && event->type != YAML_ALIAS_EVENT)
            return std::nullopt; // cannot happen inside a mapping: libyaml reports it first
        const bool wasKey = atKey;
        atKey = !atKey;
        if (!wasKey)
            continue;
        Key key;
        if (event->type == YAML_ALIAS_EVENT) {
            const auto found = anchored.find(text(event->data.alias.anchor));
            if (found == anchored.end())
                continue; // a collection as a key, or an unknown anchor the loader refuses
            key = found->second;
        } else {
            key = keyOf(*event);
        }
        if (!key.merge && !keys.insert(key.text).second)
            return RepeatedKey{std::move(key.text), oneBased(event->start_mark.line),
                               oneBased(event->start_mark.column)};
    }
}

Node load(std::string_view yaml, const LoadLimits& limits) {
    auto document = loadDocument(yaml, limits);
    return document ? std::move(*document) : Node::null();
}

} // namespace tarnwick::yaml
