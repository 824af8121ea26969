#pragma once
// The kinds of proxy and rule providers with the symbol and colour each is shown with, and the
// provider icon: the symbol in white on a rounded coloured square.

#include "dashboard/shell/Palette.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace tarnwick::dashboard {

enum class ProviderVehicleType { http, file, inlineList, compatible, unknown };
// "HTTP", "File", "Inline", "Compatible", "Unknown"; exact and case-sensitive.
std::optional<ProviderVehicleType> providerVehicleTypeFromRaw(const QString& raw);
QString rawValue(ProviderVehicleType type);
QString symbol(ProviderVehicleType type);
NamedColor tint(ProviderVehicleType type);

enum class RuleBehavior { domain, ipcidr, classical, unknown };
// "Domain", "IPCIDR", "Classical", "Unknown"; exact and case-sensitive.
std::optional<RuleBehavior> ruleBehaviorFromRaw(const QString& raw);
QString rawValue(RuleBehavior behavior);
QString symbol(RuleBehavior behavior);
NamedColor tint(RuleBehavior behavior);

// A text that is no kind shows as unknown.
ProviderVehicleType providerVehicleTypeOrUnknown(const QString& raw);
RuleBehavior ruleBehaviorOrUnknown(const QString& raw);

// 28 by 28 points: the 14-point symbol in white on a rounded square (radius 6) of the colour.
class ProviderIconView : public QWidget {
    Q_OBJECT
public:
    ProviderIconView(QString icon, NamedColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }
    const QString& icon() const { return icon_; }
    NamedColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    NamedColor color_;
};

} // namespace tarnwick::dashboard
