/*
 * Judges a subscription's text by prefixes and substrings, without parsing it, and derives a
 * display name from the response. For the name, a Content-Disposition header is split into
 * parameters, their values are decoded, and the chosen one is stripped of control characters,
 * cleaned and shortened; the addresses serve when the header gives none. The strict decoders
 * report bad input as nullopt instead of repairing it, which is what lets their callers move on to
 * the next candidate. Nothing carries over between calls, so the checks may run in any order.
 */
#include "menubar/profiles/subscriptions/SubscriptionFormat.h"

#include "menubar/foundation/Logger.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cctype>
#include <utility>

namespace tarnwick::profiles {

namespace {

const QString kCategory = QStringLiteral("Subscription");
// Counted in grapheme clusters, not in QChars.
constexpr qsizetype kMaxNameLength = 30;

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Standard Base64 with padding and nothing else (no line breaks, no spaces).
std::optional<QByteArray> strictBase64(const QString& text) {
    // Padded Base64 comes in groups of four: 8 characters may pass, 10 cannot.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        // Once a "=" was seen nothing but "=" may follow, so "QQ=A" is refused although its length
        // fits.
        if (!alphabet || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Removes line breaks, tabs and the like. Format characters such as the zero-width joiner belong
// to another category and stay, which keeps joined emoji whole.
QString withoutControlCharacters(QString text) {
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

// The first `limit` characters as the user sees them (grapheme clusters).
QString leftGraphemes(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        // position() is a QChar index on a cluster boundary, so the cut never splits a surrogate
        // pair or a letter from its accent. With a limit of 30, forty emoji of two QChars each are
        // cut at index 60.
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

// The extension goes first, so that it uses up none of the length limit and a space before it is
// trimmed too: "Home .yaml" becomes "Home". A bare ".yaml" ends as "Unnamed".
QString cleanedName(QString name) {
    name.remove(".yaml");
    name.remove(".yml");
    name = name.trimmed();
    name = leftGraphemes(name, kMaxNameLength);
    return name.isEmpty() ? QStringLiteral("Unnamed") : name;
}

// Percent-decoding into raw bytes; nullopt on a broken escape.
std::optional<QByteArray> percentBytes(const QString& text) {
    QByteArray bytes;
    // Works on bytes because one character may span several escapes: "%E8%AE%A2" is a single
    // character in UTF-8. Unescaped non-ASCII text passes through as its own UTF-8 bytes.
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        // Refuses "%zz" and an escape cut short, as in "100%". The uchar cast is needed because
        // isxdigit() is undefined for negative values.
        if (i + 2 >= raw.size() || !std::isxdigit(uchar(raw[i + 1])) || !std::isxdigit(uchar(raw[i + 2])))
            return std::nullopt;
        bytes.append(char(QByteArray::fromHex(raw.mid(i + 1, 2)).at(0)));
        i += 2;
    }
    return bytes;
}

struct DispositionParameter {
    // A trailing "*" is part of the name, which keeps "filename*" apart from "filename".
    QString name; // lower case
    QString value;
};

// Splits "type; name=value; name=\"quoted; value\"" into its parameters. A quoted value ends at
// its closing quote (a backslash quotes the next character); an unquoted one at the next ";".
QList<DispositionParameter> dispositionParameters(const QString& header) {
    QList<DispositionParameter> parameters;
    qsizetype i = 0;
    const qsizetype size = header.size();
    while (i < size) {
        const qsizetype nameStart = i;
        while (i < size && header[i] != '=' && header[i] != ';')
            ++i;
        const QString name = header.mid(nameStart, i - nameStart).trimmed().toLower();
        if (i >= size || header[i] == ';') { // the disposition type, or a parameter without a value
            ++i;
            continue;
        }
        ++i; // '='
        // Without this skip, a quote after a space would not be recognised and its value would end
        // at an inner ";".
        while (i < size && header[i].isSpace())
            ++i;
        QString value;
        if (i < size && header[i] == '"') {
            ++i;
            while (i < size && header[i] != '"') {
                // A backslash that is the header's last character has nothing to quote and is kept
                // itself.
                if (header[i] == '\\' && i + 1 < size)
                    ++i;
                value.append(header[i]);
                ++i;
            }
            // For a quote that never closes, `i` is already at the end and the rest of the header
            // was taken as the value.
            while (i < size && header[i] != ';') // the closing quote and anything up to the next parameter
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < size && header[i] != ';')
                ++i;
            value = header.mid(valueStart, i - valueStart).trimmed();
            // Strips a matching pair of single quotes; an extended value such as UTF-8''name
            // starts with its charset and is untouched. The size check keeps a lone quote from
            // counting as both ends.
            if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\''))
                value = value.mid(1, value.size() - 2);
        }
        ++i; // ';'
        parameters.append({name, value});
    }
    return parameters;
}

// brokenEscape comes with the still encoded text, usable as a last resort; unknownCharset comes
// with no text.
enum class ExtendedValue { decoded, brokenEscape, unknownCharset };

// charset'language'percent-encoded (RFC 5987).
std::pair<ExtendedValue, QString> decodeExtendedValue(const QString& value) {
    // UTF-8'en'%41 splits into the charset "utf-8" and the encoded text "%41", giving "A"; the
    // language between the quotes is ignored.
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    if (second < 0)
        return {ExtendedValue::unknownCharset, {}};
    const QString charset = value.left(first).trimmed().toLower();
    const QString encoded = value.mid(second + 1);
    if (charset != "utf-8" && charset != "iso-8859-1")
        return {ExtendedValue::unknownCharset, {}};
    const std::optional<QByteArray> bytes = percentBytes(encoded);
    if (!bytes)
        return {ExtendedValue::brokenEscape, encoded};
    if (charset == "iso-8859-1")
        return {ExtendedValue::decoded, QString::fromLatin1(*bytes)};
    // Well-formed escapes can still make invalid UTF-8, "%FF" for one; that counts as a broken
    // escape. Latin-1 has a character for every byte and cannot fail.
    if (std::optional<QString> text = strictUtf8(*bytes))
        return {ExtendedValue::decoded, *text};
    return {ExtendedValue::brokenEscape, encoded};
}

} // namespace

// The first usable value of each kind is kept, so a `filename*` that fails to decode does not
// block a later one, and the order of the parameters in the header does not decide between the
// kinds.
std::optional<QString> contentDispositionFileName(const QString& header) {
    std::optional<QString> extended;
    std::optional<QString> undecodable;
    std::optional<QString> plain;
    for (const DispositionParameter& parameter : dispositionParameters(header)) {
        if (parameter.name == "filename*" && !extended) {
            const auto [result, text] = decodeExtendedValue(parameter.value);
            if (result == ExtendedValue::decoded)
                extended = text;
            else if (result == ExtendedValue::brokenEscape && !undecodable)
                undecodable = text;
        } else if (parameter.name == "filename" && !plain) {
            // A plain name may hold a literal percent sign: "100%.yaml" is no valid escape and is
            // taken as written.
            const std::optional<QByteArray> bytes = percentBytes(parameter.value);
            const std::optional<QString> decoded = bytes ? strictUtf8(*bytes) : std::nullopt;
            plain = decoded.value_or(parameter.value);
        }
    }
    // Empty values are passed over, so an empty `filename*` still lets `filename` supply the name.
    for (const std::optional<QString>& candidate : {extended, plain, undecodable}) {
        if (candidate && !candidate->isEmpty())
            return candidate;
    }
    return std::nullopt;
}

const QStringList& nodeLinkSchemes() {
    static const QStringList schemes{"vless://",  "vmess://",    "ss://",       "ssr://",
                                     "trojan://", "hysteria://", "hysteria2://"};
    return schemes;
}

bool isNodeSubscription(const QString& content) {
    const QString trimmed = content.trimmed();
    for (const QString& scheme : nodeLinkSchemes()) {
        // The scheme must directly follow the line break, so a link further along a line, such as
        // a value in a YAML profile, does not match.
        if (trimmed.startsWith(scheme) || trimmed.contains(QChar('\n') + scheme)) {
            logWarning(kCategory, "Detected node subscription format (protocol: " + scheme + ")");
            return true;
        }
    }
    // Trimming has removed a final line break, which the strict decoder would refuse.
    const std::optional<QByteArray> decoded = strictBase64(trimmed);
    if (!decoded)
        return false;
    const std::optional<QString> text = strictUtf8(*decoded);
    if (!text)
        return false;
    for (const QString& scheme : nodeLinkSchemes()) {
        if (text->contains(scheme)) {
            logWarning(kCategory, "Detected Base64 encoded node subscription");
            return true;
        }
    }
    return false;
}

bool isSingBoxFormat(const QString& content) {
    const QString trimmed = content.trimmed();
    if (!trimmed.startsWith('{'))
        return false;
    static const QStringList keywords{
        R"("outbounds")",          R"("route")",        R"("inbounds")",     R"("dns")",
        R"("type":"shadowsocks")", R"("type":"vmess")", R"("type":"vless")", R"("type":"trojan")",
        R"("type":"urltest")",
    };
    qsizetype matched = 0;
    for (const QString& keyword : keywords) {
        if (trimmed.contains(keyword))
            ++matched;
    }
    // Each keyword counts once however often it occurs. {"outbounds":[],"dns":{}} reaches two and
    // is detected, {"dns":{}} alone is not.
    if (matched < 2)
        return false;
    logWarning(kCategory, QStringLiteral("Detected sing-box JSON format (matched %1 keywords)").arg(matched));
    return true;
}

bool isWebPage(const QString& content) {
    // Cutting before trimming avoids copying a large text; leading white space therefore counts
    // towards the 512 characters.
    const QString head = content.left(512).trimmed();
    for (const char* start : {"<!doctype html", "<html", "<head", "<body"}) {
        if (head.startsWith(QLatin1String(start), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> extractSubscriptionName(const std::optional<QString>& contentDisposition,
                                               const QUrl& responseUrl, const QUrl& subscriptionUrl) {
    if (contentDisposition) {
        // A header that names no file falls through to the address.
        if (auto fileName = contentDispositionFileName(*contentDisposition))
            return cleanedName(withoutControlCharacters(*fileName));
    }
    // The name a browser would give the download: the last part of the address's path.
    const QString lastPart = responseUrl.fileName(QUrl::FullyDecoded);
    // The last part is empty when the path ends in "/". Control characters go first because
    // decoding an escape such as %0A can produce them.
    if (!lastPart.isEmpty())
        return cleanedName(withoutControlCharacters(lastPart));
    // Taken from the subscription's own address, so a redirect to another server does not change
    // this name.
    const QString host = subscriptionUrl.host();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

} // namespace tarnwick::profiles
