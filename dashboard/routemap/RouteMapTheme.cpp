/*
 * Builds the route map's themes and keeps the chosen one across restarts. Two themes are expanded
 * from compact hex palettes, the other two are filled in directly; three are built once and
 * shared, while neon is made anew on each call. The manager stores nothing but the theme's id, so
 * on start it looks that id up among the built-in themes and stays with the system theme if there
 * is no match. Setting a theme replaces it, tells listeners and then writes the id.
 */
#include "dashboard/routemap/RouteMapTheme.h"

#include "common/settings/PreferencesFormat.h"

#include <QRandomGenerator>
#include <QSettings>

namespace tarnwick::routemap {

namespace {

// Six digits fill 24 bits, so the value can't overflow. "+12345" passes and yields 0x12345.
std::optional<quint32> parseSixHexDigits(QStringView digits) {
    if (digits.size() != 6)
        return std::nullopt;
    // A leading plus sign is accepted, as the number parser does; it still counts as one of six.
    if (digits.front() == QLatin1Char('+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        quint32 digit = 0;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Each text falls back separately, so a malformed dark colour gives the dark gray and leaves the
// light one alone.
ThemeColorSet hexPair(const QString& light, const QString& dark) {
    return {colorFromHex(light, false), colorFromHex(dark, true)};
}

// The dark land colour of a palette without dark colours: same hue and saturation, half the
// brightness, opaque.
QColor halfBrightness(const QColor& light) {
    // Halving works on the HSV value: B7C5CE has its largest channel at 206, so the dark colour's
    // is about 103.
    const QColor hsv = light.toHsv();
    return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), hsv.valueF() / 2, 1.0f);
}

// Every entry must be six hex digits, or colorFromHex turns the accent gray.
const QStringList kNeonAccents{"00FFFF", "FF00FF", "00FF88", "FF6B9D",
                               "9D4EDD", "FFD700", "00D4FF", "FF4500"};

// Named colours of the desktop as they stand on a light and on a dark window.
ThemeColorSet windowBackground() {
    return {QColor(236, 236, 236), QColor(50, 50, 50)};
}
ThemeColorSet separatorColour() {
    // An alpha of 26 out of 255 is about 10 percent, so the background shows through.
    return {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)};
}
ThemeColorSet secondaryLabel() {
    return {QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)};
}

} // namespace

// Blanks are trimmed before the "#" is removed, and only one "#" is: " #4A9FFF " gives (74, 159,
// 255), while "##4A9FFF" leaves seven characters and falls back to gray.
QColor colorFromHex(QStringView text, bool darkAppearance) {
    QStringView trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('#')))
        trimmed = trimmed.mid(1);
    const std::optional<quint32> value = parseSixHexDigits(trimmed);
    if (!value)
        return themeColor(SystemColor::gray).color(darkAppearance);
    return QColor::fromRgb(int((*value >> 16) & 0xFF), int((*value >> 8) & 0xFF), int(*value & 0xFF));
}

RouteMapTheme RouteMapTheme::fromPalette(const SimpleThemePalette& palette) {
    RouteMapTheme theme;
    theme.id = palette.id;
    theme.nameKey = palette.nameKey;
    theme.icon = palette.icon;
    const qsizetype lightCount = palette.landColorsLight.size();
    // Always fills seven land colours unless the light list is empty; that check also keeps the
    // modulo below from dividing by zero.
    for (int i = 0; i < 7 && lightCount > 0; ++i) {
        // Shorter lists repeat from the start: with five colours, entries 5 and 6 reuse colours 0
        // and 1.
        const qsizetype k = i % lightCount;
        const QColor light = colorFromHex(palette.landColorsLight[k], false);
        const QColor dark =
            palette.landColorsDark.isEmpty()
                ? halfBrightness(light)
                : colorFromHex(palette.landColorsDark[k % palette.landColorsDark.size()], true);
        theme.mapColors.append({light, dark});
    }
    theme.oceanColor = hexPair(palette.oceanLight, palette.oceanDark);
    // White on light, a light gray at 0.8 of the alpha on dark: a border alpha of 0.5 becomes 0.4
    // there.
    theme.borderColor = {QColor::fromRgbF(1, 1, 1, float(palette.borderAlpha)),
                         QColor::fromRgbF(0.8f, 0.8f, 0.8f, float(palette.borderAlpha * 0.8))};
    theme.borderWidth = palette.borderWidth;
    // Runs after the loop because it takes the first land colour, or transparent when there are
    // none.
    theme.defaultLandColor =
        theme.mapColors.isEmpty() ? fixedColor(Qt::transparent) : theme.mapColors.front();
    theme.localNodeColor = hexPair(palette.nodeLight, palette.nodeDark);
    theme.localNodeGlowColor = theme.localNodeColor.withAlpha(0.3);
    theme.labelColor = hexPair(palette.labelLight, palette.labelDark);
    theme.isOutlineOnly = false;
    return theme;
}

const RouteMapTheme& RouteMapTheme::system() {
    // Built on the first call and then shared, so callers get a reference that stays valid until
    // the program ends.
    static const RouteMapTheme theme = [] {
        RouteMapTheme t;
        t.id = QStringLiteral("system");
        t.nameKey = QStringLiteral("routeMap.theme.system");
        t.icon = QStringLiteral("circle.lefthalf.filled");
        t.oceanColor = windowBackground();
        t.borderColor = separatorColour();
        t.borderWidth = 0.5;
        t.defaultLandColor = secondaryLabel().withAlpha(0.08);
        t.mapColors = {t.defaultLandColor};
        t.localNodeColor = themeColor(SystemColor::green);
        t.localNodeGlowColor = themeColor(SystemColor::green).withAlpha(0.2);
        t.labelColor = secondaryLabel();
        return t;
    }();
    return theme;
}

const RouteMapTheme& RouteMapTheme::morandi() {
    // The values are positional and must follow the field order of SimpleThemePalette; the two
    // numbers are border alpha, then border width. The empty list is the dark land colours, which
    // makes fromPalette derive them from the light ones.
    static const RouteMapTheme theme =
        fromPalette(SimpleThemePalette{"morandi",
                                       "routeMap.theme.morandi",
                                       "paintpalette.fill",
                                       "EBECEE",
                                       "1F2126",
                                       0.5,
                                       0.5,
                                       {"B7C5CE", "DAAAAA", "ABA3B0", "C5ABC4", "E9AC76"},
                                       {},
                                       "3366A6",
                                       "4A9FFF",
                                       "4D4D59",
                                       "D9D9D9"});
    return theme;
}

const RouteMapTheme& RouteMapTheme::champagne() {
    static const RouteMapTheme theme =
        fromPalette(SimpleThemePalette{"champagne",
                                       "routeMap.theme.champagne",
                                       "sparkles",
                                       "E8DCD0",
                                       "3A3530",
                                       0.3,
                                       0.5,
                                       {"DCC8B0", "D8C4A8", "E0D0B8", "D4BCA0", "E8D4C0", "D0C0A8", "DCC4B0"},
                                       {},
                                       "A86048",
                                       "D08060",
                                       "605040",
                                       "C8C0B0"});
    return theme;
}

RouteMapTheme RouteMapTheme::neon() {
    // One draw serves border, node and glow, so they match within a theme. Two neon themes can
    // differ in accent and then compare unequal; to tell whether a theme is neon, compare ids.
    const QColor accent =
        colorFromHex(kNeonAccents[QRandomGenerator::global()->bounded(int(kNeonAccents.size()))]);
    RouteMapTheme t;
    t.id = QStringLiteral("neon");
    t.nameKey = QStringLiteral("routeMap.theme.neon");
    t.icon = QStringLiteral("bolt.fill");
    t.oceanColor = {QColor::fromRgbF(0.05f, 0.05f, 0.08f), QColor::fromRgbF(0.02f, 0.02f, 0.05f)};
    t.borderColor = fixedColor(accent);
    t.borderWidth = 1.5;
    // Land is left transparent and only the outline carries colour, in line with isOutlineOnly
    // below.
    t.defaultLandColor = fixedColor(Qt::transparent);
    t.mapColors = {fixedColor(Qt::transparent)};
    t.localNodeColor = fixedColor(accent);
    t.localNodeGlowColor = fixedColor(accent).withAlpha(0.5);
    t.labelColor = fixedColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    t.isOutlineOnly = true;
    t.glowColor = fixedColor(accent);
    return t;
}

RouteMapThemeManager::RouteMapThemeManager(QSettings& settings, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , builtinThemes_{RouteMapTheme::system(), RouteMapTheme::morandi(), RouteMapTheme::champagne(),
                     RouteMapTheme::neon()}
    , currentTheme_(RouteMapTheme::system()) {
    // The system theme is already in place, so a missing key, another type or an unknown id simply
    // leaves it. Restoring neither signals nor writes.
    const QVariant stored = settings_.value(QLatin1String(userDefaultsKey));
    // Only a stored text counts, and only on an exact match.
    if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)
        return;
    const QString id = stored.toString();
    const QList<RouteMapTheme> candidates{RouteMapTheme::system(), RouteMapTheme::morandi(),
                                          RouteMapTheme::champagne(), RouteMapTheme::neon()};
    for (const RouteMapTheme& theme : candidates) {
        if (theme.id == id) {
            currentTheme_ = theme;
            break;
        }
    }
}

RouteMapThemeManager::~RouteMapThemeManager() = default;

RouteMapThemeManager& RouteMapThemeManager::shared() {
    // Declared before the manager, so it is destroyed after it and the manager's reference stays
    // valid to the end.
    static QSettings preferences(settings::preferencesFormat(), QSettings::UserScope,
                                 QStringLiteral("tarnwick"), QStringLiteral("TarnwickDashboard"));
    static RouteMapThemeManager manager(preferences);
    return manager;
}

void RouteMapThemeManager::setCurrentTheme(const RouteMapTheme& theme) {
    currentTheme_ = theme;
    // Directly connected listeners run before the id is stored, so they should read currentTheme()
    // and not the settings. The signal is sent even when the same theme is set again.
    Q_EMIT currentThemeChanged();
    saveTheme();
}

void RouteMapThemeManager::saveTheme() {
    // Only the id is kept, so a neon theme comes back after a restart with a newly drawn accent.
    settings_.setValue(QLatin1String(userDefaultsKey), currentTheme_.id);
    // Writes the change out now instead of leaving it to a later automatic sync.
    settings_.sync();
}

} // namespace tarnwick::routemap

#include "moc_RouteMapTheme.cpp"
