/*
 * Two constant tables give each kind of proxy provider and rule provider its text, symbol name and
 * tint. Going from text to a kind scans a table; going from a kind to its data indexes the same
 * table by the enum's value, so both directions share one set of rows. The widget takes a symbol
 * name and a colour rather than a kind, and paints them without consulting the tables.
 */
#include "dashboard/shell/ProviderIcons.h"

#include "common/symbols/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick::dashboard {

namespace {

struct VehicleRow {
    ProviderVehicleType type;
    const char* raw;
    const char* symbol;
    NamedColor tint;
};

// Rows stand in the order of the enum's values, because rawValue, symbol and tint use the value as
// the index: file is 1, so its row is second. A kind added without a row in the same place would
// get another kind's data or read past the end.
constexpr VehicleRow kVehicles[] = {
    {ProviderVehicleType::http, "HTTP", "airplane", NamedColor::blue},
    {ProviderVehicleType::file, "File", "doc", NamedColor::orange},
    {ProviderVehicleType::inlineList, "Inline", "chevron.left.forwardslash.chevron.right",
     NamedColor::purple},
    {ProviderVehicleType::compatible, "Compatible", "arrow.triangle.2.circlepath", NamedColor::teal},
    {ProviderVehicleType::unknown, "Unknown", "questionmark.circle", NamedColor::gray},
};

struct BehaviorRow {
    RuleBehavior behavior;
    const char* raw;
    const char* symbol;
    NamedColor tint;
};

// The same order rule holds here: classical is 2 in RuleBehavior, so its row is third.
constexpr BehaviorRow kBehaviors[] = {
    {RuleBehavior::domain, "Domain", "doc.plaintext", NamedColor::blue},
    {RuleBehavior::ipcidr, "IPCIDR", "mappin.and.ellipse", NamedColor::orange},
    {RuleBehavior::classical, "Classical", "list.bullet", NamedColor::purple},
    {RuleBehavior::unknown, "Unknown", "questionmark.circle", NamedColor::gray},
};

} // namespace

// "Unknown" has a row and so returns a kind, while a text such as "http" matches no row and
// returns nothing.
std::optional<ProviderVehicleType> providerVehicleTypeFromRaw(const QString& raw) {
    for (const VehicleRow& row : kVehicles) {
        if (raw == QLatin1String(row.raw))
            return row.type;
    }
    return std::nullopt;
}

QString rawValue(ProviderVehicleType type) {
    return QString::fromLatin1(kVehicles[static_cast<int>(type)].raw);
}

QString symbol(ProviderVehicleType type) {
    return QString::fromLatin1(kVehicles[static_cast<int>(type)].symbol);
}

NamedColor tint(ProviderVehicleType type) {
    return kVehicles[static_cast<int>(type)].tint;
}

std::optional<RuleBehavior> ruleBehaviorFromRaw(const QString& raw) {
    for (const BehaviorRow& row : kBehaviors) {
        if (raw == QLatin1String(row.raw))
            return row.behavior;
    }
    return std::nullopt;
}

QString rawValue(RuleBehavior behavior) {
    return QString::fromLatin1(kBehaviors[static_cast<int>(behavior)].raw);
}

QString symbol(RuleBehavior behavior) {
    return QString::fromLatin1(kBehaviors[static_cast<int>(behavior)].symbol);
}

NamedColor tint(RuleBehavior behavior) {
    return kBehaviors[static_cast<int>(behavior)].tint;
}

ProviderVehicleType providerVehicleTypeOrUnknown(const QString& raw) {
    return providerVehicleTypeFromRaw(raw).value_or(ProviderVehicleType::unknown);
}

RuleBehavior ruleBehaviorOrUnknown(const QString& raw) {
    return ruleBehaviorFromRaw(raw).value_or(RuleBehavior::unknown);
}

ProviderIconView::ProviderIconView(QString icon, NamedColor color, QWidget* parent)
    : QWidget(parent)
    , icon_(std::move(icon))
    , color_(color) {
    // The size is repeated in paintEvent's box and in sizeHint; change all three together.
    setFixedSize(28, 28);
}

void ProviderIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 28, 28);
    QPainterPath square;
    square.addRoundedRect(box, 6, 6);
    // Qualified because the member color() hides the palette function of the same name.
    painter.fillPath(square, dashboard::color(color_));
    const QImage glyph = symbols::symbolImage(icon_, Qt::white, box.size(), 14, devicePixelRatioF());
    if (!glyph.isNull())
        painter.drawImage(box, glyph);
}

} // namespace tarnwick::dashboard

#include "moc_ProviderIcons.cpp"
