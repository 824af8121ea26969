/*
 * Turns versions, delays and places into the short texts and colours the overview shows. The
 * functions keep no state, and the overloads without arguments only fetch their input and pass it
 * to the ones that format it.
 */
#include "dashboard/overview/OverviewTexts.h"

#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>

namespace tarnwick::dashboard::overview {

QString coreVersionText(const QString& version) {
    if (version.isEmpty())
        return QStringLiteral("-");
    // Case matters: "alpha-smart-1a2b" becomes "Smart", while "Alpha-Smart" is shown as it is.
    if (version.startsWith(QLatin1String("alpha-smart")))
        return QStringLiteral("Smart");
    return version;
}

QString appVersionText(const QString& shortVersion, const QString& build) {
    if (shortVersion.isEmpty())
        return QStringLiteral("-");
    if (build.isEmpty())
        return shortVersion;
    return shortVersion + QStringLiteral(" (") + build + QLatin1Char(')');
}

QString appVersionText() {
#ifdef TARNWICK_BUILD_NUMBER
    // The macro must expand to a string literal. Without it the build is empty and the parentheses
    // are left out.
    const QString build = QStringLiteral(TARNWICK_BUILD_NUMBER);
#else
    const QString build;
#endif
    return appVersionText(QCoreApplication::applicationVersion(), build);
}

QString systemVersionText() {
    return systemVersionText(QSysInfo::prettyProductName());
}

QString systemVersionText(const QString& prettyName) {
    QString name = prettyName;
    // Anchored to the end, so parentheses in the middle of a name stay: "Debian GNU/Linux 12
    // (bookworm)" becomes "Debian GNU/Linux 12" here and "Debian 12" in the next step.
    name.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    name.replace(QStringLiteral(" GNU/Linux"), QString());
    name = name.simplified();
    return name.isEmpty() ? QStringLiteral("-") : name;
}

DelayTone delayTone(int milliseconds) {
    if (milliseconds < 301)
        return DelayTone::good;
    if (milliseconds <= 800)
        return DelayTone::fair;
    return DelayTone::poor;
}

QColor delayColor(int milliseconds) {
    switch (delayTone(milliseconds)) {
    case DelayTone::good:
        return color(NamedColor::green);
    case DelayTone::fair:
        return color(NamedColor::orange);
    case DelayTone::poor:
        break;
    }
    // Poor leaves the switch to end here, so every path returns a colour.
    return color(NamedColor::red);
}

QString delayText(int milliseconds) {
    return QString::number(milliseconds) + QStringLiteral(" ms");
}

QString locationText(const QString& address, const QString& countryCode, const QString& city) {
    // A city without a country code is dropped too.
    if (countryCode.isEmpty())
        return address;
    QString text = countryCode;
    if (!city.isEmpty())
        text += QLatin1Char(' ') + city;
    return text + QStringLiteral(" \u00b7 ") + address;
}

QString privacyLocationText(const DecoyLocation& decoy) {
    // Nothing is tested for being empty, so the decoy must carry all three parts.
    return decoy.country + QLatin1Char(' ') + decoy.city + QStringLiteral(" \u00b7 ") + decoy.ip;
}

} // namespace tarnwick::dashboard::overview
