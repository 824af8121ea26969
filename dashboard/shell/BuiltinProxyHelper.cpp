/*
 * Answers questions about the built-in policies from one constant table, so a policy's name, title
 * key, symbol and colour stay together. Names from outside enter through proxyTypeFromRaw; the
 * other lookups take the enum and index the table directly. Badges for icons and for direct
 * painting share one tile description, which keeps them alike.
 */
#include "dashboard/shell/BuiltinProxyHelper.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/SymbolTiles.h"

#include <QHash>

namespace tarnwick::dashboard::builtin {

namespace {

struct Row {
    ProxyType type;
    const char* raw;
    const char* key;
    const char* symbol;
    NamedColor color;
};

// The rows must stand in the order of the ProxyType enum, because rowOf uses the enum's value as
// the index: rejectDrop is 2 and so reads the third row. A new policy needs its row at the same
// position.
constexpr Row kRows[] = {
    {ProxyType::direct, "DIRECT", "builtin.proxy.direct", "arrow.right", NamedColor::green},
    {ProxyType::reject, "REJECT", "builtin.proxy.reject", "xmark", NamedColor::red},
    {ProxyType::rejectDrop, "REJECT-DROP", "builtin.proxy.rejectDrop", "xmark.circle.fill", NamedColor::red},
    {ProxyType::pass, "PASS", "builtin.proxy.pass", "arrow.uturn.right", NamedColor::orange},
    {ProxyType::compatible, "COMPATIBLE", "builtin.proxy.compatible", "arrow.right.circle", NamedColor::blue},
};

const Row& rowOf(ProxyType type) {
    return kRows[static_cast<int>(type)];
}

SymbolTile badgeTile(NamedColor color, const QString& symbol, qreal radius) {
    return SymbolTile{symbol, color, NamedColor::white, radius, GlyphFit::inset};
}

} // namespace

QList<ProxyType> allProxyTypes() {
    QList<ProxyType> all;
    for (const Row& row : kRows)
        all.append(row.type);
    return all;
}

std::optional<ProxyType> proxyTypeFromRaw(const QString& name) {
    for (const Row& row : kRows) {
        if (name == QLatin1String(row.raw))
            return row.type;
    }
    return std::nullopt;
}

QString rawValue(ProxyType type) {
    return QString::fromLatin1(rowOf(type).raw);
}

QString titleKey(ProxyType type) {
    return QString::fromLatin1(rowOf(type).key);
}

QString displayName(ProxyType type) {
    return i18n::localized(titleKey(type));
}

QString badgeSymbol(ProxyType type) {
    return QString::fromLatin1(rowOf(type).symbol);
}

NamedColor badgeColor(ProxyType type) {
    return rowOf(type).color;
}

std::optional<QIcon> badgeImage(const QString& name) {
    // Unknown names leave before the cache is touched, which keeps its keys to the enum's values.
    const std::optional<ProxyType> type = proxyTypeFromRaw(name);
    if (!type)
        return std::nullopt;
    // At most five entries, never evicted.
    static QHash<int, QIcon> cache;
    const int key = static_cast<int>(*type);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    const QIcon badge = symbolTileIcon(badgeTile(badgeColor(*type), badgeSymbol(*type), 4));
    cache.insert(key, badge);
    return badge;
}

// The order is spelled out because allProxyTypes puts REJECT first: its replacement would turn
// "REJECT-DROP" into REJECT's title followed by "-DROP", and the longer name would no longer be
// found.
QString localizeNames(QString text) {
    for (ProxyType type : {ProxyType::direct, ProxyType::rejectDrop, ProxyType::reject, ProxyType::pass,
                           ProxyType::compatible})
        text.replace(rawValue(type), displayName(type), Qt::CaseSensitive);
    return text;
}

bool drawBadge(QPainter& painter, NamedColor color, const QString& symbol, const QRectF& rect,
               qreal cornerRadius) {
    return drawSymbolTile(painter, rect, badgeTile(color, symbol, cornerRadius));
}

} // namespace tarnwick::dashboard::builtin
