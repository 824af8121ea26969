#include "dashboard/overview/OverviewTexts.h"

#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>

namespace tarnwick::dashboard::overview {

QString memoryText(std::int64_t bytes) {
    const double mebibytes = static_cast<double>(bytes) / 1024.0 / 1024.0;
    if (mebibytes >= 1024.0)
        return QString::asprintf("%.1f GB", mebibytes / 1024.0);
    return QString::asprintf("%.0f MB", mebibytes);
}

QString speedText(std::int64_t bytesPerSecond) {
    const double kibibytes = static_cast<double>(bytesPerSecond) / 1024.0;
    if (kibibytes < 1024.0)
        return QString::asprintf("%.1f KB/s", kibibytes);
    const double mebibytes = kibibytes / 1024.0;
    if (mebibytes < 100.0)
        return QString::asprintf("%.2f MB/s", mebibytes);
    return QString::asprintf("%.1f MB/s", mebibytes);
}

QString coreVersionText(const QString& version) {
    if (version.isEmpty())
        return QStringLiteral("-");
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
    return color(NamedColor::red);
}

QString delayText(int milliseconds) {
    return QString::number(milliseconds) + QStringLiteral(" ms");
}

QString locationText(const QString& address, const QString& countryCode, const QString& city) {
    if (countryCode.isEmpty())
        return address;
    QString text = countryCode;
    if (!city.isEmpty())
        text += QLatin1Char(' ') + city;
    return text + QStringLiteral(" \u00b7 ") + address;
}

QString privacyLocationText(const DecoyLocation& decoy) {
    return decoy.country + QLatin1Char(' ') + decoy.city + QStringLiteral(" \u00b7 ") + decoy.ip;
}

QString summaryBytesText(std::int64_t bytes) {
    if (bytes == 0)
        return QStringLiteral("0 KB");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    if (bytes >= 1024) {
        value /= 1024.0;
        unit = 1;
        while (value >= 1024.0 && unit < 5) {
            value /= 1024.0;
            ++unit;
        }
    }
    return QString::asprintf("%.1f %s", value, units[unit]);
}

} // namespace tarnwick::dashboard::overview
