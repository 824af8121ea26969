/*
 * Turns a Node tree into one YAML document by feeding libyaml a stream of events. emit collects
 * the text in a string and emitTo passes it on to a callback; both build a TreeWriter, whose
 * write() sends the opening events, walks the tree through writeNode and closes the document.
 * Anchors written so far are remembered during the walk, so that later unchanged copies can go out
 * as aliases. Errors surface as YamlError, except that an exception from the callback reaches the
 * caller of emitTo as it was thrown.
 */
#include "common/yaml/Emitter.h"

#include "common/yaml/YamlError.h"

#include <yaml.h>

#include <exception>
#include <string_view>
#include <unordered_map>

namespace tarnwick::yaml {

namespace {

// libyaml takes a null tag or anchor as absent, while an empty string would count as one that is
// given. The pointer borrows from value, and libyaml's event functions copy the text.
const yaml_char_t* chars(const std::string& value) {
    return value.empty() ? nullptr : reinterpret_cast<const yaml_char_t*>(value.c_str());
}

// Any leaves the choice to libyaml, as does a value the switch does not list.
yaml_scalar_style_t libyamlStyle(ScalarStyle style) {
    switch (style) {
    case ScalarStyle::Plain:
        return YAML_PLAIN_SCALAR_STYLE;
    case ScalarStyle::SingleQuoted:
        return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::DoubleQuoted:
        return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::Literal:
        return YAML_LITERAL_SCALAR_STYLE;
    case ScalarStyle::Folded:
        return YAML_FOLDED_SCALAR_STYLE;
    case ScalarStyle::Any:
        break;
    }
    return YAML_ANY_SCALAR_STYLE;
}

yaml_break_t libyamlBreak(LineBreak lineBreak) {
    switch (lineBreak) {
    case LineBreak::CrLf:
        return YAML_CRLN_BREAK;
    case LineBreak::Cr:
        return YAML_CR_BREAK;
    case LineBreak::Lf:
        break;
    }
    return YAML_LN_BREAK;
}

// data is the string that emit passed in as output. libyaml takes 1 as success and 0 as failure.
int appendOutput(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// Nothing may be thrown through libyaml's C frames: the writer's exception waits here.
struct WriterOutput {
    const EmitWriter& write;
    // Null until the writer throws; emitTo reads it to tell a writer's failure from one of
    // libyaml's own.
    std::exception_ptr error;
};

int writeOutput(void* data, unsigned char* buffer, size_t size) {
    auto* output = static_cast<WriterOutput*>(data);
    try {
        output->write(reinterpret_cast<const char*>(buffer), size);
    } catch (...) {
        output->error = std::current_exception();
        // Makes libyaml give up, which send or write turns into a YamlError; emitTo then puts the
        // kept exception in its place.
        return 0;
    }
    return 1;
}

// Which of libyaml's "tag may be left out" flags hold for a scalar, so that the text reads back
// with the type the node has.
struct Implicit {
    // plain holds if the text is written without quotes, quoted for the other styles. When both
    // are 0, libyaml writes the tag.
    int plain;
    int quoted;
};

Implicit implicitFlags(const Node& node) {
    if (node.tag().empty()) {
        // Without a tag there is nothing to write, and libyaml rejects a scalar that has neither a
        // tag nor one of the flags.
        return {1, 1};
    }
    ScalarType type = typeOfTag(node.tag());
    const std::string_view text = node.text();
    // Strings that YAML 1.1 readers would take for Booleans are quoted, as the core does.
    bool plainOk = type != ScalarType::Other && resolvePlain(text) == type &&
                   !(type == ScalarType::String && isLegacyBool(text));
    bool quotedOk = type == ScalarType::String;
    switch (node.scalarStyle()) {
    // libyaml tries plain first. A string that isLegacyBool matches gets {0, 1}, so it is quoted
    // and needs no tag.
    case ScalarStyle::Any:
        return {plainOk, quotedOk};
    // For such a string {0, 1} would make libyaml drop the tag and add quotes. {0, 0} keeps both
    // the plain style and the tag.
    case ScalarStyle::Plain:
        // A plain scalar that does not resolve to its tag keeps the tag in front of it.
        return {plainOk, plainOk && quotedOk};
    case ScalarStyle::SingleQuoted:
    case ScalarStyle::DoubleQuoted:
    case ScalarStyle::Literal:
    case ScalarStyle::Folded:
        break;
    }
    // Quoted or block text reads back as a string, so any other type has to keep its tag.
    return {0, quotedOk};
}

// libyaml writes a tag through the "!" or "!!" handle whenever it can, flow indicators and all,
// yet its reader ends such a shorthand tag at ",", "[", "]", "{" or "}": the text would not read
// back. A full tag written as "!<...>" may hold them.
bool isUnreadableShorthandTag(const std::string& tag) {
    // The prefix itself holds a comma, so it is cut off before the search: "tag:yaml.org,2002:str"
    // leaves "str" and passes, while "!a,b" leaves "a,b" and is refused.
    static constexpr std::string_view kSecondaryPrefix = "tag:yaml.org,2002:";
    std::string_view suffix;
    if (tag.starts_with(kSecondaryPrefix)) {
        suffix = std::string_view(tag).substr(kSecondaryPrefix.size());
    } else if (tag.starts_with('!')) {
        suffix = std::string_view(tag).substr(1);
    } else {
        return false;
    }
    return suffix.find_first_of(",[]{}") != std::string_view::npos;
}

// True lets libyaml leave the tag out, because the collection's form already implies it. A mapping
// tagged as a sequence is not default and shows its tag.
bool isDefaultCollectionTag(const Node& node) {
    return node.tag().empty() || node.tag() == (node.isSequence() ? kSeqTag : kMapTag);
}

// Owns one libyaml emitter for one document. The options, the output target and the tree are
// borrowed and must outlive the writing.
class TreeWriter {
public:
    TreeWriter(const EmitOptions& options, yaml_write_handler_t* handler, void* output)
        : options_(options) {
        // libyaml would silently replace such a value with 2. The check comes before the emitter
        // is initialised, since a throwing constructor runs no destructor to free it.
        if (options.indent < 2 || options.indent > 9) {
            throw YamlError(YamlErrorKind::Emit,
                            "indentation of " + std::to_string(options.indent) + " is outside 2..9");
        }
        if (yaml_emitter_initialize(&emitter_) == 0) {
            throw YamlError(YamlErrorKind::Emit, "cannot initialise the YAML emitter");
        }
        yaml_emitter_set_output(&emitter_, handler, output);
        yaml_emitter_set_indent(&emitter_, options.indent);
        yaml_emitter_set_width(&emitter_, options.width);
        // When off, libyaml escapes characters beyond ASCII, which forces double quotes.
        yaml_emitter_set_unicode(&emitter_, options.unicode ? 1 : 0);
        yaml_emitter_set_break(&emitter_, libyamlBreak(options.lineBreak));
    }
    ~TreeWriter() { yaml_emitter_delete(&emitter_); }
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    void write(const Node& root) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        send(event);
        // The last argument means "implicit", the opposite of the option: a wanted marker passes
        // 0. The end marker below works the same way.
        if (yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr,
                                                 options_.documentStartMarker ? 0 : 1) == 0) {
            failInit("document start");
        }
        send(event);
        writeNode(root, false, false);
        yaml_document_end_event_initialize(&event, options_.documentEndMarker ? 0 : 1);
        send(event);
        yaml_stream_end_event_initialize(&event);
        send(event);
        // Hands over whatever libyaml still buffers, so a handler that refuses the last piece is
        // noticed too.
        if (yaml_emitter_flush(&emitter_) == 0) {
            failEmitter();
        }
    }

private:
    // inFlow says that an enclosing collection is written in flow style, isKey that the node is a
    // mapping key; both matter just for scalars that come out empty.
    void writeNode(const Node& node, bool inFlow, bool isKey) {
        yaml_event_t event;
        // An alias copy that nobody changed goes back out as the alias it was.
        if (!node.aliasOf().empty()) {
            auto anchored = emittedAnchors_.find(node.aliasOf());
            // An alias needs its anchor earlier in the output and a node still equal to it. If the
            // anchored node or the copy was edited, or the anchor has not been written yet, the
            // copy is written in full.
            if (anchored != emittedAnchors_.end() && *anchored->second == node) {
                if (yaml_alias_event_initialize(&event, chars(node.aliasOf())) == 0) {
                    failInit("alias *" + node.aliasOf());
                }
                send(event);
                return;
            }
        }
        if (isUnreadableShorthandTag(node.tag())) {
            failInit("tag " + node.tag() + " (a flow indicator in a shorthand tag)");
        }
        // A repeated anchor name would be a duplicate to some readers; the first one stays.
        const yaml_char_t* anchor = nullptr;
        // emplace fails for a known name, so a second node with the anchor "a" is written without
        // it, and later aliases are compared with the first. The map keeps the node's address, so
        // the tree must not change during the write.
        if (!node.anchor().empty() && emittedAnchors_.emplace(node.anchor(), &node).second) {
            anchor = chars(node.anchor());
        }
        switch (node.kind()) {
        case NodeKind::Scalar:
            writeScalar(node, anchor, inFlow || isKey);
            return;
        case NodeKind::Sequence: {
            // Flow is inherited: inside a flow collection libyaml writes nested ones in flow too,
            // whatever style they ask for.
            bool flow = inFlow || node.collectionStyle() == CollectionStyle::Flow;
            if (yaml_sequence_start_event_initialize(&event, anchor, chars(node.tag()),
                                                     isDefaultCollectionTag(node) ? 1 : 0,
                                                     sequenceStyle(node)) == 0) {
                failInit("sequence");
            }
            send(event);
            for (const Node& item : node.items()) {
                writeNode(item, flow, false);
            }
            yaml_sequence_end_event_initialize(&event);
            send(event);
            return;
        }
        case NodeKind::Mapping: {
            bool flow = inFlow || node.collectionStyle() == CollectionStyle::Flow;
            if (yaml_mapping_start_event_initialize(&event, anchor, chars(node.tag()),
                                                    isDefaultCollectionTag(node) ? 1 : 0,
                                                    mappingStyle(node)) == 0) {
                failInit("mapping");
            }
            send(event);
            // libyaml has no separate key event: it takes the nodes in a mapping alternately as
            // key and value, so each entry must send exactly two, in this order.
            for (const MapEntry& entry : node.entries()) {
                writeNode(entry.key, flow, true);
                writeNode(entry.value, flow, false);
            }
            yaml_mapping_end_event_initialize(&event);
            send(event);
            return;
        }
        }
    }

    void writeScalar(const Node& node, const yaml_char_t* anchor, bool flowOrKey) {
        Implicit implicit = implicitFlags(node);
        std::string_view text = node.text();
        // Just a request: libyaml switches to quotes when the text cannot stand in this style, for
        // example a literal block inside a flow collection.
        yaml_scalar_style_t style = libyamlStyle(node.scalarStyle());
        // An empty plain null cannot stand as a key or in a flow collection (libyaml would quote it
        // into a string), so it is spelled out.
        if (text.empty() && flowOrKey && implicit.plain != 0 &&
            (style == YAML_ANY_SCALAR_STYLE || style == YAML_PLAIN_SCALAR_STYLE) &&
            node.scalarType() == ScalarType::Null) {
            text = "null";
        }
        yaml_event_t event;
        // The length is passed because a string_view need not end in a zero byte. libyaml copies
        // the text and returns 0 if it is not valid UTF-8.
        if (yaml_scalar_event_initialize(
                &event, anchor, chars(node.tag()), reinterpret_cast<const yaml_char_t*>(text.data()),
                static_cast<int>(text.size()), implicit.plain, implicit.quoted, style) == 0) {
            failInit("scalar at line " + std::to_string(node.line()) + " (text, tag or anchor not UTF-8)");
        }
        send(event);
    }

    // Block is a request as well; libyaml writes an empty sequence as "[]" in any style.
    static yaml_sequence_style_t sequenceStyle(const Node& node) {
        switch (node.collectionStyle()) {
        case CollectionStyle::Block:
            return YAML_BLOCK_SEQUENCE_STYLE;
        case CollectionStyle::Flow:
            return YAML_FLOW_SEQUENCE_STYLE;
        case CollectionStyle::Any:
            break;
        }
        return YAML_ANY_SEQUENCE_STYLE;
    }

    static yaml_mapping_style_t mappingStyle(const Node& node) {
        switch (node.collectionStyle()) {
        case CollectionStyle::Block:
            return YAML_BLOCK_MAPPING_STYLE;
        case CollectionStyle::Flow:
            return YAML_FLOW_MAPPING_STYLE;
        case CollectionStyle::Any:
            break;
        }
        return YAML_ANY_MAPPING_STYLE;
    }

    // libyaml takes the event over, also when it fails.
    void send(yaml_event_t& event) {
        // libyaml holds back a few events to look ahead, so an error may show up on a later event
        // than the one that caused it. After a successful call the same variable can be filled
        // again.
        if (yaml_emitter_emit(&emitter_, &event) == 0) {
            failEmitter();
        }
    }

    [[noreturn]] void failEmitter() const {
        throw YamlError(YamlErrorKind::Emit,
                        emitter_.problem != nullptr ? emitter_.problem : "emitter failed");
    }

    // For events that could not be built, where the emitter itself has no problem text to offer.
    [[noreturn]] static void failInit(const std::string& what) {
        throw YamlError(YamlErrorKind::Emit, "cannot write " + what);
    }

    const EmitOptions& options_;
    yaml_emitter_t emitter_{};
    std::unordered_map<std::string, const Node*> emittedAnchors_;
};

} // namespace

std::string emit(const Node& root, const EmitOptions& options) {
    std::string output;
    // A hint that saves reallocations; longer output still grows the string.
    output.reserve(options.expectedBytes);
    TreeWriter writer(options, appendOutput, &output);
    writer.write(root);
    return output;
}

void emitTo(const Node& root, const EmitOptions& options, const EmitWriter& write) {
    WriterOutput output{write, nullptr};
    try {
        // The writer gets the text in pieces as libyaml's buffer fills, so it may already have
        // received the start of the document when an error ends the run.
        TreeWriter writer(options, writeOutput, &output);
        writer.write(root);
    } catch (const YamlError&) {
        // libyaml's error is then a mere consequence of the writer's, so the caller gets the cause
        // with its own type.
        if (output.error) {
            std::rethrow_exception(output.error);
        }
        throw;
    }
}

} // namespace tarnwick::yaml
