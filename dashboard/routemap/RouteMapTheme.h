#pragma once
// The route map's colour themes: system, morandi, champagne and neon, the compact palettes two of
// them are written as, and the manager that keeps the chosen one in the settings.

#include "dashboard/routemap/ThemeColor.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

class QSettings;

namespace tarnwick::routemap {

struct RouteMapTheme {
    QString id;
    QString nameKey;
    QString icon;
    ThemeColorSet oceanColor;
    ThemeColorSet borderColor;
    double borderWidth = 0.5;
    ThemeColorSet defaultLandColor;
    QList<ThemeColorSet> mapColors;
    ThemeColorSet localNodeColor;
    ThemeColorSet localNodeGlowColor;
    ThemeColorSet labelColor;
    bool isOutlineOnly = false;
    std::optional<ThemeColorSet> glowColor;

    friend bool operator==(const RouteMapTheme&, const RouteMapTheme&) = default;

    static const RouteMapTheme& system();
    static const RouteMapTheme& morandi();
    static const RouteMapTheme& champagne();
    // A new neon theme with a new random accent on every call.
    static RouteMapTheme neon();
    static RouteMapTheme fromPalette(const struct SimpleThemePalette& palette);
};

struct SimpleThemePalette {
    QString id;
    QString nameKey;
    QString icon;
    QString oceanLight;
    QString oceanDark;
    double borderAlpha = 0.5;
    double borderWidth = 0.5;
    QStringList landColorsLight; // must not be empty
    QStringList landColorsDark;  // may be empty: then half the brightness of the light ones
    QString nodeLight;
    QString nodeDark;
    QString labelLight;
    QString labelDark;
};

// Six hexadecimal digits after optional blanks and one optional "#"; anything else is the
// system gray of that appearance.
QColor colorFromHex(QStringView text, bool darkAppearance = false);

// The theme in use, kept in the settings under "routeMap.selectedThemeId". Main thread only.
class RouteMapThemeManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* userDefaultsKey = "routeMap.selectedThemeId";

    // Reads the stored id from `settings` (not owned; must outlive the manager).
    explicit RouteMapThemeManager(QSettings& settings, QObject* parent = nullptr);
    ~RouteMapThemeManager() override;

    // The dashboard's one manager over its own settings ("tarnwick", "TarnwickDashboard").
    static RouteMapThemeManager& shared();

    const RouteMapTheme& currentTheme() const { return currentTheme_; }
    // Publishes the change and stores its id at once.
    void setCurrentTheme(const RouteMapTheme& theme);
    const QList<RouteMapTheme>& builtinThemes() const { return builtinThemes_; }
    void saveTheme();

signals:
    void currentThemeChanged();

private:
    QSettings& settings_;
    QList<RouteMapTheme> builtinThemes_;
    RouteMapTheme currentTheme_;
};

} // namespace tarnwick::routemap
