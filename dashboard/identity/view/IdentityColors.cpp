/*
 * Derives the sheet's colours and fonts. Tinted colours go through hsb and differ in their fixed
 * saturation, brightness and alpha, while the label colours take the palette's text colour and
 * replace its alpha. The font functions round to whole pixels, with 1 as the smallest size.
 */
#include "dashboard/identity/view/IdentityColors.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>

namespace tarnwick::dashboard::identity {

namespace {

QColor hsb(double hue, double saturation, double brightness, double alpha = 1.0) {
    // A hue of 1, one outside the range or NaN fails the test and becomes 0; on the colour circle
    // 1 and 0 are the same red.
    const double h = hue >= 0 && hue < 1 ? hue : 0;
    return QColor::fromHsvF(static_cast<float>(h), static_cast<float>(saturation),
                            static_cast<float>(brightness), static_cast<float>(alpha));
}

QColor text() {
    // Without an application object there is no palette to ask, so black is used.
    return qGuiApp ? QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText)
                   : QColor(Qt::black);
}

} // namespace

QColor accentColor(double hue) {
    return hsb(hue, 0.6, 0.7);
}

QColor cardFillStart(double hue) {
    return hsb(hue, 0.58, 0.55);
}

QColor cardFillEnd(double hue) {
    return hsb(hue, 0.58, 0.55, 0.85);
}

const QList<QColor>& spectrumColors() {
    static const QList<QColor> colors = [] {
        QList<QColor> list;
        for (const double hue : {0.80, 0.70, 0.55, 0.45, 0.33, 0.14, 0.08, 0.0})
            list.append(hsb(hue, 0.78, 1.0));
        return list;
    }();
    return colors;
}

QColor secondaryLabel(double alpha) {
    QColor c = text();
    // setAlphaF replaces the palette colour's own alpha: an `alpha` of 0.05 gives 0.0275.
    c.setAlphaF(static_cast<float>(0.55 * alpha));
    return c;
}

QColor primaryLabel() {
    QColor c = text();
    c.setAlphaF(0.85f);
    return c;
}

QFont systemFont(double pixels, QFont::Weight weight) {
    QFont font = qGuiApp ? QGuiApplication::font() : QFont();
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setWeight(weight);
    return font;
}

// The lookup runs once, at the first call, so a font installed later is not noticed until a
// restart.
QFont scriptFont(double pixels) {
    // The family may be listed with its foundry ("Z003 [urw]"): ask what the name resolves to.
    static const bool hasZ003 =
        QFontInfo(QFont(QStringLiteral("Z003"))).family().startsWith(QLatin1String("Z003"));
    QFont font;
    if (hasZ003) {
        font = QFont(QStringLiteral("Z003"));
    } else {
        font = QFont(QStringLiteral("serif"));
        font.setStyleHint(QFont::Serif);
        font.setItalic(true);
    }
    font.setPixelSize(qMax(1, qRound(pixels)));
    return font;
}

} // namespace tarnwick::dashboard::identity
