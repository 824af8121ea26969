#include "menubar/profiles/subscriptions/SubscriptionFormat.h"

#include "menubar/services/Logger.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cctype>

namespace tarnwick::profiles {

namespace {

const QString kCategory = QStringLiteral("Subscription");
constexpr qsizetype kMaxNameLength = 30;

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Standard Base64 with padding and nothing else (no line breaks, no spaces).
std::optional<QByteArray> strictBase64(const QString& text) {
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

// Percent-decoding that fails on a broken escape or on bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size() || !std::isxdigit(uchar(raw[i + 1])) || !std::isxdigit(uchar(raw[i + 2])))
            return std::nullopt;
        bytes.append(char(QByteArray::fromHex(raw.mid(i + 1, 2)).at(0)));
        i += 2;
    }
    return strictUtf8(bytes);
}

QString withoutControlCharacters(QString text) {
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

// The first `limit` characters as the user sees them (grapheme clusters).
QString leftGraphemes(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

QString cleanedName(QString name) {
    name.remove(".yaml");
    name.remove(".yml");
    name = name.trimmed();
    name = leftGraphemes(name, kMaxNameLength);
    return name.isEmpty() ? QStringLiteral("Unnamed") : name;
}

std::optional<QString> fileNameFromDisposition(const QString& header) {
    static const QRegularExpression extended(R"(filename\*=UTF-8''(.+))",
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(R"re(filename\*?=["']?([^"';]+))re",
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression* pattern : {&extended, &plain}) {
        const QRegularExpressionMatch match = pattern->match(header);
        if (!match.hasMatch())
            continue;
        const QString captured = match.captured(1);
        return percentDecoded(captured).value_or(captured);
    }
    return std::nullopt;
}

} // namespace

const QStringList& nodeLinkSchemes() {
    static const QStringList schemes{"vless://",  "vmess://",    "ss://",       "ssr://",
                                     "trojan://", "hysteria://", "hysteria2://"};
    return schemes;
}

bool isNodeSubscription(const QString& content) {
    const QString trimmed = content.trimmed();
    for (const QString& scheme : nodeLinkSchemes()) {
        if (trimmed.startsWith(scheme) || trimmed.contains(QChar('\n') + scheme)) {
            logWarning(kCategory, "Detected node subscription format (protocol: " + scheme + ")");
            return true;
        }
    }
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
    if (matched < 2)
        return false;
    logWarning(kCategory, QStringLiteral("Detected sing-box JSON format (matched %1 keywords)").arg(matched));
    return true;
}

std::optional<QString> extractSubscriptionName(const std::optional<QString>& contentDisposition,
                                               const QUrl& responseUrl, const QUrl& subscriptionUrl) {
    if (contentDisposition) {
        if (auto fileName = fileNameFromDisposition(*contentDisposition))
            return cleanedName(withoutControlCharacters(*fileName));
    }
    // The name a browser would give the download: the last part of the address's path.
    const QString lastPart = responseUrl.fileName(QUrl::FullyDecoded);
    if (!lastPart.isEmpty())
        return cleanedName(withoutControlCharacters(lastPart));
    const QString host = subscriptionUrl.host();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

} // namespace tarnwick::profiles
