/*
 * Checks how the route map gets its colours, from hex text through palettes and themes to the
 * colour of a country. Hex strings expand into pairs of a light and a dark colour, and the window
 * colour of the Qt palette decides which half of a pair applies. The theme manager works on a
 * settings file in a temporary directory: it reads the stored id when constructed and writes when
 * a theme is chosen, so the file must be prepared before the manager is built.
 */
#include "common/symbols/SymbolIcons.h"
#include "dashboard/routemap/CountryColors.h"
#include "dashboard/routemap/RouteMapTheme.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick::routemap;

TEST(ColorFromHex, SixDigitsAfterBlanksAndOneHash) {
    const QColor expected(0x33, 0x66, 0xA6);
    EXPECT_EQ(colorFromHex(u" #3366a6\n"), expected);
    EXPECT_EQ(colorFromHex(u"3366A6"), expected);
    const QColor gray = themeColor(SystemColor::gray).light;
    // Exactly six characters must remain after one hash is dropped, so the three-digit and
    // eight-digit forms fall back to gray, as does text with a second hash or a minus sign.
    for (const char16_t* bad : {u"#FFF", u"3366A6FF", u"GG0000", u"##3366A6", u"", u"#", u"+", u"-12345"})
        EXPECT_EQ(colorFromHex(bad), gray) << QString::fromUtf16(bad).toStdString();
    // The second argument asks for the dark appearance, and the fallback follows it.
    EXPECT_EQ(colorFromHex(u"nope", true), themeColor(SystemColor::gray).dark);
    // The plus sign counts as one of the six characters and the other five are read as the number
    // 0x12345, which pads to 01 23 45.
    EXPECT_EQ(colorFromHex(u"+12345"), QColor(0x01, 0x23, 0x45));
}

TEST(RouteMapThemes, PalettesExpandToSevenLandColoursWithHalfBrightDarks) {
    const RouteMapTheme& morandi = RouteMapTheme::morandi();
    ASSERT_EQ(morandi.mapColors.size(), 7);
    // Five different colours fill seven places by starting over: index 5 repeats index 0 and index
    // 6 repeats index 1.
    const QStringList light{"B7C5CE", "DAAAAA", "ABA3B0", "C5ABC4", "E9AC76", "B7C5CE", "DAAAAA"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(morandi.mapColors[i].light, colorFromHex(light[i])) << i;
        // In HSV only the value may change. B7C5CE has its largest channel at 206, so its dark
        // partner peaks near 103; the tolerances absorb rounding to whole channel steps.
        const QColor l = morandi.mapColors[i].light.toHsv(), d = morandi.mapColors[i].dark.toHsv();
        EXPECT_NEAR(d.valueF(), l.valueF() / 2, 0.01) << i;
        EXPECT_NEAR(d.hsvSaturationF(), l.hsvSaturationF(), 0.02) << i;
        EXPECT_EQ(d.alpha(), 255);
    }
    EXPECT_EQ(morandi.defaultLandColor, morandi.mapColors[0]);
    EXPECT_EQ(morandi.oceanColor.color(true), colorFromHex(u"1F2126"));
    const QColor border = morandi.borderColor.color(true);
    EXPECT_NEAR(border.redF(), 0.8, 0.01);
    EXPECT_NEAR(border.alphaF(), 0.4, 0.01);
    EXPECT_NEAR(morandi.borderColor.light.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(morandi.localNodeGlowColor.light.alphaF(), 0.3, 0.01);
    EXPECT_FALSE(morandi.isOutlineOnly);

    // Seven light colours and no dark ones: seven sets, each dark at half brightness.
    SimpleThemePalette seven{
        "t",      "k", "i", "000000",
        "000000", 0.5, 0.5, {"FF0000", "00FF00", "0000FF", "808080", "FFFFFF", "102030", "A0B0C0"}};
    const RouteMapTheme expanded = RouteMapTheme::fromPalette(seven);
    ASSERT_EQ(expanded.mapColors.size(), 7);
    EXPECT_EQ(expanded.mapColors[0].dark, QColor::fromHsvF(0, 1, 0.5));
    // White has no hue to keep and simply becomes mid gray. QColor equality also compares the
    // colour model, so both sides are converted to RGB first.
    EXPECT_EQ(expanded.mapColors[4].dark.toRgb(), QColor::fromRgbF(0.5f, 0.5f, 0.5f).toRgb());

    const RouteMapTheme neon = RouteMapTheme::neon();
    EXPECT_TRUE(neon.isOutlineOnly);
    ASSERT_TRUE(neon.glowColor);
    EXPECT_EQ(*neon.glowColor, neon.borderColor);
    EXPECT_LT(neon.oceanColor.light.lightnessF(), 0.1); // dark in the light appearance too
}

TEST(RouteMapThemes, ManagerRestoresOnlyAnExactStoredIdAndSavesEveryChoice) {
    tarnwick::test::TempDir dir;
    const QString file = dir.filePath("dashboard.conf");
    struct Case {
        QVariant stored;
        const char* expected;
    };
    // The id must match in full: a capital letter, a leading blank or a list holding "neon" all
    // end at "system".
    const Case cases[] = {{QVariant(), "system"},          {QString("neon"), "neon"},
                          {QString("Neon"), "system"},     {QString("champagne"), "champagne"},
                          {QString(" morandi"), "system"}, {QStringList{"neon"}, "system"}};
    for (const Case& c : cases) {
        // Without this a value written by the previous case would still be there for the case that
        // stores nothing.
        QFile::remove(file);
        {
            // The inner block destroys this writer, and the destructor flushes the value to the
            // file before the manager's own settings object opens it.
            QSettings settings(file, QSettings::IniFormat);
            if (c.stored.isValid())
                settings.setValue(RouteMapThemeManager::userDefaultsKey, c.stored);
        }
        QSettings settings(file, QSettings::IniFormat);
        RouteMapThemeManager manager(settings);
        EXPECT_EQ(manager.currentTheme().id, c.expected) << c.stored.toString().toStdString();
        // Nothing is written back at start.
        EXPECT_EQ(settings.value(RouteMapThemeManager::userDefaultsKey), c.stored);
    }

    QSettings settings(file, QSettings::IniFormat);
    RouteMapThemeManager manager(settings);
    QStringList ids;
    for (const RouteMapTheme& t : manager.builtinThemes()) {
        ids << t.id;
        // The theme menu and the toolbar button show this symbol: it must have artwork.
        const std::optional<QString> artwork = tarnwick::symbols::symbolResource(t.icon);
        EXPECT_TRUE(artwork && QFile::exists(*artwork)) << t.icon.toStdString();
    }
    EXPECT_EQ(ids, (QStringList{"system", "morandi", "champagne", "neon"}));
    // The spy is attached after construction, so it counts just the change made by the call below.
    QSignalSpy changed(&manager, &RouteMapThemeManager::currentThemeChanged);
    manager.setCurrentTheme(manager.builtinThemes()[1]);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(RouteMapThemeManager::userDefaultsKey).toString(),
              "morandi");
}

TEST(CountryColors, OwnColoursGoByCodeRegionsByCodeOrName) {
    struct Case {
        std::optional<QString> country;
        SystemColor expected;
    };
    // A country's own colour is tied to its code in either letter case, while a full name reaches
    // only the region's colour: "jp" is pink but "japan" is red. Text is neither trimmed nor
    // split, so " JP" and "CN-TW" end up gray.
    const Case cases[] = {
        {"jp", SystemColor::pink},   {"japan", SystemColor::red},     {"kr", SystemColor::orange},
        {"HK", SystemColor::purple}, {"Hong Kong", SystemColor::red}, {"UK", SystemColor::blue},
        {"GB", SystemColor::teal},   {"DE", SystemColor::indigo},     {"TW", SystemColor::indigo},
        {"SG", SystemColor::mint},   {"us", SystemColor::orange},     {"Brazil", SystemColor::green},
        {"ZA", SystemColor::yellow}, {"nz", SystemColor::cyan},       {"CN-TW", SystemColor::gray},
        {"XX", SystemColor::gray},   {"", SystemColor::gray},         {std::nullopt, SystemColor::gray},
        {" JP", SystemColor::gray},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countryColor(c.country), themeColor(c.expected))
            << c.country.value_or("<none>").toStdString();
    EXPECT_EQ(classifyCountryRegion(QString("united kingdom")), CountryRegion::europe);
    EXPECT_EQ(classifyCountryRegion(std::nullopt), CountryRegion::other);
}

TEST(ThemeColours, AppearanceFollowsTheWindowColour) {
    QPalette light, dark;
    // Only the window role is set, with one colour far on the bright side and one far on the dark
    // side, so the exact threshold between them is not pinned.
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    EXPECT_FALSE(isDarkAppearance(light));
    EXPECT_TRUE(isDarkAppearance(dark));
    const ThemeColorSet set{Qt::white, Qt::black};
    EXPECT_EQ(set.color(isDarkAppearance(dark)), QColor(Qt::black));
}
