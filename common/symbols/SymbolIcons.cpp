#include "common/symbols/SymbolIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace tarnwick::symbols {

namespace {

// Symbol name -> artwork in resources/icons (compiled in under ":/icons").
const QHash<QString, QString>& symbolTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("shield.lefthalf.filled.badge.checkmark"), QStringLiteral("shield-checkmark")},
        {QStringLiteral("network"), QStringLiteral("network")},
        {QStringLiteral("bolt.shield"), QStringLiteral("bolt-shield")},
        {QStringLiteral("circle.slash"), QStringLiteral("circle-slash")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("plus.app"), QStringLiteral("plus-app")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("square-stack")},
        {QStringLiteral("gauge"), QStringLiteral("gauge")},
        {QStringLiteral("macwindow"), QStringLiteral("macwindow")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("arrow-circlepath")},
        {QStringLiteral("gearshape"), QStringLiteral("gearshape")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark-circle")},
        {QStringLiteral("123.rectangle"), QStringLiteral("number-rectangle")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark")},
        {QStringLiteral("chevron.forward"), QStringLiteral("chevron-forward")},
        {QStringLiteral("arrow.trianglehead.merge"), QStringLiteral("arrow-merge")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("arrow-left-right")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("airplane"), QStringLiteral("airplane")},
        {QStringLiteral("airplane.departure"), QStringLiteral("airplane-departure")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("xmark"), QStringLiteral("xmark")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("xmark-circle-fill")},
        {QStringLiteral("bell"), QStringLiteral("bell")},
        {QStringLiteral("bell.badge"), QStringLiteral("bell-badge")},
        {QStringLiteral("eyes"), QStringLiteral("eyes")},
        {QStringLiteral("eyes.inverse"), QStringLiteral("eyes-inverse")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"),
         QStringLiteral("arrow-down-right-and-arrow-up-left")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         QStringLiteral("arrow-up-left-and-arrow-down-right")},
        {QStringLiteral("rectangle.grid.1x2"), QStringLiteral("rectangle-grid-1x2")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("square-grid-2x2")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("slider-horizontal-3")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise")},
        {QStringLiteral("music.note"), QStringLiteral("music-note")},
        {QStringLiteral("music.note.slash"), QStringLiteral("music-note-slash")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("arrow-up-right-square")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("info-circle-fill")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamationmark-triangle-fill")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("exclamationmark-triangle-fill")},
        {QStringLiteral("globe.asia.australia"), QStringLiteral("globe")},
        {QStringLiteral("chart.xyaxis.line"), QStringLiteral("chart-xyaxis-line")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         QStringLiteral("point-3-connected-trianglepath-dotted")},
        {QStringLiteral("list.bullet.rectangle.portrait"), QStringLiteral("list-bullet-rectangle-portrait")},
        {QStringLiteral("checklist"), QStringLiteral("checklist")},
        {QStringLiteral("shippingbox"), QStringLiteral("shippingbox")},
        {QStringLiteral("point.bottomleft.forward.to.point.topright.scurvepath"),
         QStringLiteral("point-bottomleft-forward-to-point-topright-scurvepath")},
        {QStringLiteral("map"), QStringLiteral("map")},
        {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("circle-lefthalf-filled")},
        {QStringLiteral("paintpalette.fill"), QStringLiteral("paintpalette-fill")},
        {QStringLiteral("bolt.fill"), QStringLiteral("bolt-fill")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("arrow.uturn.right"), QStringLiteral("arrow-uturn-right")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("arrow-right-circle")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow-down-circle")},
        {QStringLiteral("terminal.fill"), QStringLiteral("terminal-fill")},
        {QStringLiteral("puzzlepiece.extension.fill"), QStringLiteral("puzzlepiece-fill")},
        // Stands for the platform's own logo: a generic system-service glyph.
        {QStringLiteral("apple.logo"), QStringLiteral("system-service")},
        {QStringLiteral("powerplug.portrait"), QStringLiteral("powerplug")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("doc"), QStringLiteral("doc")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("doc-plaintext")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("questionmark-circle")},
        {QStringLiteral("mappin.and.ellipse"), QStringLiteral("mappin")},
        {QStringLiteral("list.bullet"), QStringLiteral("list-bullet")},
        // The identity sheet's symbols.
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("square-and-arrow-up")},
        {QStringLiteral("star"), QStringLiteral("star")},
        {QStringLiteral("star.fill"), QStringLiteral("star-fill")},
        {QStringLiteral("person.2"), QStringLiteral("person-2")},
        {QStringLiteral("person.fill"), QStringLiteral("person-fill")},
        {QStringLiteral("calendar"), QStringLiteral("calendar")},
        {QStringLiteral("medal.fill"), QStringLiteral("medal-fill")},
        {QStringLiteral("clock.fill"), QStringLiteral("clock-fill")},
        {QStringLiteral("chart.bar.fill"), QStringLiteral("chart-bar-fill")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("arrow-up-arrow-down")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("calendar-badge-clock")},
        {QStringLiteral("bird.fill"), QStringLiteral("bird-fill")},
        {QStringLiteral("timer"), QStringLiteral("timer")},
        {QStringLiteral("globe.asia.australia.fill"), QStringLiteral("globe-asia-australia-fill")},
        {QStringLiteral("birthday.cake.fill"), QStringLiteral("birthday-cake-fill")},
        {QStringLiteral("arrow.up.arrow.down.circle.fill"),
         QStringLiteral("arrow-up-arrow-down-circle-fill")},
        {QStringLiteral("eye"), QStringLiteral("eye")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("checkmark-circle-fill")},
        {QStringLiteral("server.rack"), QStringLiteral("server-rack")},
        // The settings window's symbols, drawn with the nearest artwork of the set.
        {QStringLiteral("power"), QStringLiteral("powerplug")},
        {QStringLiteral("menubar.rectangle"), QStringLiteral("macwindow")},
        {QStringLiteral("testtube.2"), QStringLiteral("checklist")},
        {QStringLiteral("wifi.slash"), QStringLiteral("wifi")},
        {QStringLiteral("chart.bar.xaxis"), QStringLiteral("chart-bar-fill")},
        {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("plus-app")},
        {QStringLiteral("bell.fill"), QStringLiteral("bell")},
        {QStringLiteral("applescript.fill"), QStringLiteral("terminal-fill")},
        {QStringLiteral("gear.circle.fill"), QStringLiteral("gearshape")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("list-bullet-rectangle-portrait")},
        {QStringLiteral("shield.lefthalf.filled"), QStringLiteral("bolt-shield")},
        {QStringLiteral("keyboard"), QStringLiteral("square-grid-2x2")},
        {QStringLiteral("info.circle"), QStringLiteral("info-circle-fill")},
        {QStringLiteral("house"), QStringLiteral("globe")},
        {QStringLiteral("book"), QStringLiteral("doc-plaintext")},
        {QStringLiteral("exclamationmark.bubble"), QStringLiteral("exclamationmark-triangle-fill")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("airplane")},
        {QStringLiteral("cube.box"), QStringLiteral("shippingbox")},
        {QStringLiteral("cube.box.fill"), QStringLiteral("shippingbox")},
        {QStringLiteral("rectangle.stack"), QStringLiteral("square-stack")},
        {QStringLiteral("cylinder"), QStringLiteral("externaldrive-fill")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("lock-shield")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("doc-fill")},
        {QStringLiteral("MenuBarIcon"), QStringLiteral("menubar-icon")},
        {QStringLiteral("AppIcon"), QStringLiteral("app-icon")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("desktopcomputer")},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("memorychip"), QStringLiteral("memorychip")},
        {QStringLiteral("circle.fill"), QStringLiteral("circle-fill")},
        {QStringLiteral("circle"), QStringLiteral("circle")},
        {QStringLiteral("app.badge"), QStringLiteral("app-badge")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("antenna-radiowaves")},
        {QStringLiteral("arrow.trianglehead.branch"), QStringLiteral("arrow-branch")},
        {QStringLiteral("wifi"), QStringLiteral("wifi")},
        {QStringLiteral("location"), QStringLiteral("location")},
        {QStringLiteral("network.badge.shield.half.filled"), QStringLiteral("network-shield")},
        {QStringLiteral("chart.line.uptrend.xyaxis"), QStringLiteral("chart-uptrend")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("arrow.down"), QStringLiteral("arrow-down")},
        {QStringLiteral("arrow.up.circle"), QStringLiteral("arrow-up-circle")},
        {QStringLiteral("chart.pie"), QStringLiteral("chart-pie")},
        {QStringLiteral("list.number"), QStringLiteral("list-number")},
        {QStringLiteral("catbody"), QStringLiteral("cat-body")},
        {QStringLiteral("catpaw"), QStringLiteral("cat-paw")},
        {QStringLiteral("ellipsis"), QStringLiteral("ellipsis")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("gear"), QStringLiteral("gearshape")},
        {QStringLiteral("gearshape.2"), QStringLiteral("gearshape")},
        {QStringLiteral("doc.fill"), QStringLiteral("doc-fill")},
        {QStringLiteral("doc.text"), QStringLiteral("doc-plaintext")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("magnifyingglass-text")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("doc-badge-plus")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("square-and-arrow-down")},
        {QStringLiteral("plus.circle"), QStringLiteral("plus-circle")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("plus-circle-fill")},
        {QStringLiteral("eye.slash"), QStringLiteral("eye-slash")},
        {QStringLiteral("lock.shield"), QStringLiteral("lock-shield")},
        {QStringLiteral("bookmark.fill"), QStringLiteral("bookmark-fill")},
        {QStringLiteral("externaldrive.fill"), QStringLiteral("externaldrive-fill")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("shield-checkmark")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("clock")},
        {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("bolt-fill")},
    };
    return table;
}

} // namespace

qreal effectiveRatio(qreal ratio) {
    if (ratio > 0)
        return ratio;
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

std::optional<QString> symbolResource(const QString& symbol) {
    const auto found = symbolTable().constFind(symbol);
    if (found == symbolTable().cend())
        return std::nullopt;
    return QStringLiteral(":/icons/") + *found + QStringLiteral(".svg");
}

QImage symbolImage(const QString& symbol, const QColor& color, QSizeF size, qreal glyph,
                   qreal devicePixelRatio) {
    const std::optional<QString> resource = symbolResource(symbol);
    if (!resource)
        return {};
    QSvgRenderer renderer(*resource);
    if (!renderer.isValid())
        return {};
    const qreal ratio = effectiveRatio(devicePixelRatio);
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glyphRect((size.width() - glyph) / 2, (size.height() - glyph) / 2, glyph, glyph);
    renderer.render(&painter, glyphRect);
    // Only the glyph takes the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

} // namespace tarnwick::symbols
