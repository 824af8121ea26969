#pragma once
// The core's five built-in policies (DIRECT, REJECT, REJECT-DROP, PASS, COMPATIBLE): their
// titles, colours and badges, and texts with their names read in the user's language.
// Main thread only.

#include "dashboard/shell/Palette.h"

#include <QIcon>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <optional>

namespace tarnwick::dashboard::builtin {

enum class ProxyType { direct, reject, rejectDrop, pass, compatible };

QList<ProxyType> allProxyTypes();
// The exact name (case-sensitive, no trimming); none for anything else.
std::optional<ProxyType> proxyTypeFromRaw(const QString& name);
QString rawValue(ProxyType type);
QString titleKey(ProxyType type);
QString displayName(ProxyType type);
QString badgeSymbol(ProxyType type);
NamedColor badgeColor(ProxyType type);

// A 16-point badge, drawn at every scale, made once per policy and kept; none for other names.
std::optional<QIcon> badgeImage(const QString& name);

// Every built-in name in `text` replaced by its title (REJECT-DROP before REJECT), as plain
// case-sensitive substring replacement.
QString localizeNames(QString text);

// The badge: a rounded square of the colour with the white symbol scaled into it, inset 3 points.
// Returns true, as drawing handlers report success.
bool drawBadge(QPainter& painter, NamedColor color, const QString& symbol, const QRectF& rect,
               qreal cornerRadius);

} // namespace tarnwick::dashboard::builtin
