/*
 * Supplies the name column's icons, drawing small badges in code and asking the icon theme for
 * processes. Each icon is made on first request and kept in the object, with a null QIcon meaning
 * not yet made. A process name first meets the cache, then the name check, then the theme, and
 * falls back to one shared generic icon.
 */
#include "dashboard/traffic/widgets/TrafficIconSource.h"

#include "common/palette/SystemColor.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarnwick::dashboard::traffic {

namespace {

enum class Glyph { merge, plug, link, program };

QIcon badge(const QColor& colour, Glyph glyph) {
    QIcon icon;
    // One pixmap for normal and one for doubled screens, 16 and 32 pixels wide. The device pixel
    // ratio keeps the painter's coordinates at 16 units in both, so the shapes below are written
    // once.
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
        QPen pen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (glyph) {
        case Glyph::merge: {
            QPainterPath path;
            path.moveTo(4, 4);
            path.cubicTo(4, 8, 8, 8, 8, 12);
            path.moveTo(12, 4);
            path.cubicTo(12, 8, 8, 8, 8, 12);
            p.drawPath(path);
            break;
        }
        case Glyph::plug:
            p.drawRoundedRect(QRectF(5, 6, 6, 4.5), 1, 1);
            p.drawLine(QPointF(6.5, 3.5), QPointF(6.5, 6));
            p.drawLine(QPointF(9.5, 3.5), QPointF(9.5, 6));
            p.drawLine(QPointF(8, 10.5), QPointF(8, 13));
            break;
        case Glyph::link:
            p.drawRoundedRect(QRectF(3, 6.5, 6, 3.5), 1.75, 1.75);
            p.drawRoundedRect(QRectF(7, 6.5, 6, 3.5), 1.75, 1.75);
            break;
        case Glyph::program:
            p.drawRect(QRectF(4, 4.5, 8, 7));
            p.drawLine(QPointF(4, 6.5), QPointF(12, 6.5));
            break;
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Beyond the permitted characters, a name must have 1 to 128 of them and not begin with a dot.
// Only ASCII letters pass: "org.kde.konsole" is accepted, while "my app", "bin/tool" and ".hidden"
// are not.
bool BadgeTrafficIcons::isPlainIconName(const QString& name) {
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok)
            return false;
    }
    return true;
}

// The colour is taken when the badge is first drawn; a later change of accent does not redraw it.
// The interface and host badges are kept the same way.
QIcon BadgeTrafficIcons::proxyIcon() {
    if (proxy_.isNull())
        proxy_ = badge(palette::accentColor(), Glyph::merge);
    return proxy_;
}

QIcon BadgeTrafficIcons::interfaceIcon() {
    if (interface_.isNull())
        interface_ = badge(palette::systemColor(palette::SystemColor::orange), Glyph::plug);
    return interface_;
}

QIcon BadgeTrafficIcons::hostnameIcon() {
    if (hostname_.isNull())
        hostname_ = badge(palette::systemColor(palette::SystemColor::green), Glyph::link);
    return hostname_;
}

QIcon BadgeTrafficIcons::iconForProcessName(const QString& name) {
    // The key is the name exactly as given, while the theme lookup uses lower case: "Firefox" and
    // "firefox" take two entries but ask for the same icon. Entries are never removed, so the
    // cache grows with the number of distinct names.
    auto cached = processIcons_.constFind(name);
    if (cached != processIcons_.constEnd())
        return *cached;
    // The drawn badge is the fallback for a theme without this entry, so the generic icon is never
    // null.
    if (generic_.isNull())
        generic_ = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                    badge(palette::systemColor(palette::SystemColor::gray), Glyph::program));
    QIcon icon = generic_;
    if (isPlainIconName(name)) {
        // A null result means the theme has no such icon, and the generic one stays.
        const QIcon themed = QIcon::fromTheme(name.toLower());
        if (!themed.isNull())
            icon = themed;
    }
    // Misses and refused names are stored too, so the theme is asked at most once per name.
    processIcons_.insert(name, icon);
    return icon;
}

} // namespace tarnwick::dashboard::traffic
