/*
 * Serialises a QJsonValue tree with one recursive function that appends to a single buffer. The
 * indent argument both selects the layout and carries the nesting depth, while strings, numbers
 * and key order go through the same helpers in either layout. Compact and indented output
 * therefore differ only in white space.
 */
#include "common/json/JsonWriter.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick::json {

namespace {

void writeString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    // In UTF-8 the bytes of a multi-byte character are all 0x80 or above, so none matches an
    // escape and they are copied as they are.
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void writeNumber(QByteArray& out, const QJsonValue& value) {
    const qint64 a = value.toInteger(0);
    // The two fallbacks agree only for an exact qint64, so 5.0 is written as 5, while 1.5 goes on
    // to the double form.
    if (a == value.toInteger(1)) {
        out.append(QByteArray::number(a));
        return;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

// Keys in ascending code-point order, which is the byte order of their UTF-8 forms.
std::vector<QString> sortedKeys(const QJsonObject& object) {
    // QString compares UTF-16 units, which would put U+1F600 (first unit D83D) before U+FF01. In
    // UTF-8 they start with F0 and EF, so the bytes give code-point order. Each key is converted
    // once, not at every comparison.
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(static_cast<size_t>(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it)
        keyed.emplace_back(it.key().toUtf8(), it.key());
    std::sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    std::vector<QString> keys;
    keys.reserve(keyed.size());
    for (auto& k : keyed)
        keys.push_back(std::move(k.second));
    return keys;
}

// `indent` < 0 writes compact text; otherwise the nesting level of `value`.
void write(QByteArray& out, const QJsonValue& value, int indent) {
    const bool pretty = indent >= 0;
    auto newline = [&](int level) {
        out.append('\n');
        out.append(QByteArray(4 * level, ' '));
    };
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QJsonValue::Double:
        writeNumber(out, value);
        return;
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            if (pretty)
                newline(indent + 1);
            // Compact mode passes -1 on, since indent + 1 would be 0 and switch the children to
            // the indented layout.
            write(out, array.at(i), pretty ? indent + 1 : -1);
        }
        // The closing bracket returns to the array's own level; an empty array stays [] on one
        // line.
        if (pretty && !array.isEmpty())
            newline(indent);
        out.append(']');
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out.append('{');
        bool first = true;
        for (const QString& key : sortedKeys(object)) {
            if (!first)
                out.append(',');
            first = false;
            if (pretty)
                newline(indent + 1);
            writeString(out, key);
            out.append(pretty ? ": " : ":");
            write(out, object.value(key), pretty ? indent + 1 : -1);
        }
        if (pretty && !object.isEmpty())
            newline(indent);
        out.append('}');
        return;
    }
    }
}

} // namespace

QByteArray canonicalJson(const QJsonValue& value) {
    QByteArray out;
    write(out, value, -1);
    return out;
}

QByteArray prettyJson(const QJsonObject& object) {
    QByteArray out;
    // Level 0 selects the indented layout: {"a":[1]} puts "a" after 4 spaces, 1 after 8 and the
    // closing ] after 4.
    write(out, object, 0);
    out.append('\n');
    return out;
}

} // namespace tarnwick::json
