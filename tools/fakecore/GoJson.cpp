/*
 * Builds JSON text by appending to one string, with no tree in between. JsonWriter keeps one flag
 * per open container, and beforeValue() uses it to place commas; key() places its own and marks
 * the next value as its partner. Begin and end calls must pair up, since nothing checks the
 * nesting, and finish() comes last because it moves the buffer out.
 */
#include "tools/fakecore/GoJson.h"

#include "tools/fakecore/Utf8.h"

namespace tarnwick::fakecore {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}
} // namespace

namespace {
// Printable ASCII that Go writes as is.
bool plainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
} // namespace

void appendGoJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs of plain characters in one go; most of a reply is such runs.
        std::size_t run = i;
        while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run])))
            ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i == text.size())
                break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                appendUnicodeEscape(out, c);
            }
            ++i;
            continue;
        }
        const Utf8Rune rune = decodeUtf8(text, i);
        // Moving on by a single byte gives each undecodable byte its own U+FFFD and resumes
        // decoding right after it.
        if (!rune.valid) {
            out += "\\ufffd";
            i += 1;
            continue;
        }
        // JSON allows these two separators unescaped, but older JavaScript treats them as line
        // ends inside a string, so Go escapes them.
        if (rune.code == 0x2028 || rune.code == 0x2029)
            appendUnicodeEscape(out, rune.code);
        else
            out.append(text.substr(i, rune.length));
        i += rune.length;
    }
    out += '"';
}

// For 1 and 2 in an array, the flag is false at 1, which sets it, so 2 gets a comma in front.
// After a key the comma is already dealt with, and at top level there is no flag to consult.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty()) {
        if (hasItems_.back())
            out_ += ',';
        hasItems_.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    hasItems_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    hasItems_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    hasItems_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    hasItems_.pop_back();
    return *this;
}

// Needs an open container, as back() on an empty stack is undefined. The value must follow before
// the next key.
JsonWriter& JsonWriter::key(std::string_view name) {
    if (hasItems_.back())
        out_ += ',';
    hasItems_.back() = true;
    appendGoJsonString(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    appendGoJsonString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// The text is not checked or escaped; only the comma before it is handled.
JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
    return *this;
}

JsonWriter& JsonWriter::stringArray(const std::vector<std::string>& items) {
    beginArray();
    for (const auto& item : items)
        value(item);
    return endArray();
}

// Call it once: the writer gives its text away here, and text() no longer holds the document
// afterwards.
std::string JsonWriter::finish() {
    out_ += '\n';
    return std::move(out_);
}

std::string errorBody(std::string_view message) {
    JsonWriter w;
    w.beginObject().field("message", message).endObject();
    return w.finish();
}

} // namespace tarnwick::fakecore
