#include "helper/Json.h"

#include "helper/HelperError.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarnwick::helper {

JsonValue parseNumberLiteral(std::string_view literal) {
    JsonValue result;
    const bool integral = literal.find_first_of(".eE") == std::string_view::npos;
    if (integral) {
        std::int64_t integer = 0;
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), integer);
        if (ec == std::errc() && end == literal.data() + literal.size()) {
            result.value_ = JsonValue::Number{static_cast<double>(integer), integer, true};
            return result;
        }
    }
    const std::string copy(literal);
    const double value = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(value))
        throw JsonError("number out of range");
    result.value_ = JsonValue::Number{value, 0, false};
    return result;
}

std::optional<std::int64_t> JsonValue::asInteger() const {
    const auto* number = std::get_if<Number>(&value_);
    if (!number || !number->isInteger)
        return std::nullopt;
    return number->integer;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const auto* members = std::get_if<Object>(&value_);
    if (!members)
        return nullptr;
    for (auto it = members->rbegin(); it != members->rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

std::optional<bool> JsonValue::boolMember(std::string_view key) const {
    const JsonValue* member = find(key);
    if (!member || !member->isBool())
        return std::nullopt;
    return member->asBool();
}

std::optional<std::string> JsonValue::stringMember(std::string_view key) const {
    const JsonValue* member = find(key);
    if (!member || !member->isString())
        return std::nullopt;
    return member->asString();
}

std::optional<std::int64_t> JsonValue::integerMember(std::string_view key) const {
    const JsonValue* member = find(key);
    return member ? member->asInteger() : std::nullopt;
}

std::optional<std::vector<std::string>> JsonValue::stringArrayMember(std::string_view key) const {
    const JsonValue* member = find(key);
    if (!member || !member->isArray())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const JsonValue& element : member->asArray()) {
        if (!element.isString())
            return std::nullopt;
        texts.push_back(element.asString());
    }
    return texts;
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
    auto& members = std::get<Object>(value_);
    for (auto& [name, existing] : members)
        if (name == key) {
            existing = std::move(value);
            return *this;
        }
    members.emplace_back(std::string(key), std::move(value));
    return *this;
}

namespace {

class Parser {
public:
    Parser(std::string_view text, std::size_t maxDepth)
        : text_(text)
        , maxDepth_(maxDepth) {}

    JsonValue parseDocument() {
        skipSpace();
        JsonValue value = parseValue(0);
        skipSpace();
        if (pos_ != text_.size())
            fail("unexpected data after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw JsonError(std::string(what) + " at offset " + std::to_string(pos_));
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    void skipSpace() {
        while (!atEnd() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    void expectWord(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            fail("invalid literal");
        pos_ += word.size();
    }

    JsonValue parseValue(std::size_t depth) {
        if (atEnd())
            fail("unexpected end of input");
        switch (peek()) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"':
            return JsonValue(parseString());
        case 't':
            expectWord("true");
            return JsonValue(true);
        case 'f':
            expectWord("false");
            return JsonValue(false);
        case 'n':
            expectWord("null");
            return JsonValue();
        default:
            return parseNumber();
        }
    }

    JsonValue parseObject(std::size_t depth) {
        if (depth > maxDepth_)
            fail("nesting too deep");
        ++pos_; // '{'
        JsonValue::Object members;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return JsonValue(std::move(members));
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                fail("expected a member name");
            std::string name = parseString();
            skipSpace();
            if (peek() != ':')
                fail("expected ':'");
            ++pos_;
            skipSpace();
            members.emplace_back(std::move(name), parseValue(depth));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return JsonValue(std::move(members));
            }
            fail("expected ',' or '}'");
        }
    }

    JsonValue parseArray(std::size_t depth) {
        if (depth > maxDepth_)
            fail("nesting too deep");
        ++pos_; // '['
        JsonValue::Array elements;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return JsonValue(std::move(elements));
        }
        for (;;) {
            skipSpace();
            elements.push_back(parseValue(depth));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return JsonValue(std::move(elements));
            }
            fail("expected ',' or ']'");
        }
    }

    JsonValue parseNumber() {
        const std::size_t start = pos_;
        if (peek() == '-')
            ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++pos_;
        } else {
            fail("invalid value");
        }
        if (peek() == '.') {
            ++pos_;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        return parseNumberLiteral(text_.substr(start, pos_ - start));
    }

    unsigned parseHex4() {
        if (pos_ + 4 > text_.size())
            fail("truncated escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("invalid escape");
        }
        return code;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Copies one UTF-8 sequence starting at pos_, rejecting overlong forms and surrogates.
    void copyUtf8Sequence(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        std::size_t length = 0;
        unsigned code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            fail("invalid UTF-8");
        }
        if (pos_ + length > text_.size())
            fail("invalid UTF-8");
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[pos_ + i]);
            if ((next & 0xC0) != 0x80)
                fail("invalid UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            fail("invalid UTF-8");
        out.append(text_.substr(pos_, length));
        pos_ += length;
    }

    std::string parseString() {
        ++pos_; // opening quote
        std::string out;
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                fail("control character in string");
            if (c >= 0x80) {
                copyUtf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd())
                fail("unterminated string");
            const char escape = text_[pos_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned code = parseHex4();
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u")
                        fail("lone surrogate");
                    pos_ += 2;
                    const unsigned low = parseHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail("lone surrogate");
                }
                appendUtf8(out, code);
                break;
            }
            default:
                fail("invalid escape");
            }
        }
    }

    std::string_view text_;
    std::size_t maxDepth_;
    std::size_t pos_ = 0;
};

void writeString(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

} // namespace

void writeJson(std::string& out, const JsonValue& value) {
    switch (value.type()) {
    case JsonValue::Type::Null:
        out += "null";
        break;
    case JsonValue::Type::Bool:
        out += value.asBool() ? "true" : "false";
        break;
    case JsonValue::Type::Number: {
        const auto& number = std::get<JsonValue::Number>(value.value_);
        if (number.isInteger) {
            out += std::to_string(number.integer);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", number.value);
            out += buf;
        }
        break;
    }
    case JsonValue::Type::String:
        writeString(out, value.asString());
        break;
    case JsonValue::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const JsonValue& element : value.asArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJson(out, element);
        }
        out.push_back(']');
        break;
    }
    case JsonValue::Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, member] : value.asObject()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, name);
            out.push_back(':');
            writeJson(out, member);
        }
        out.push_back('}');
        break;
    }
    }
}

JsonValue parseJson(std::string_view text, std::size_t maxDepth) {
    return Parser(text, maxDepth).parseDocument();
}

std::string toJson(const JsonValue& value) {
    std::string out;
    writeJson(out, value);
    return out;
}

} // namespace tarnwick::helper
