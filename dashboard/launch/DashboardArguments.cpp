/*
 * Finds the language the dashboard should run in. The command line is parsed into a language and a
 * list of problems; unusable values are reported there and do not stop the parsing. A language
 * given there wins over the tray app's settings, and an empty result leaves the choice to the
 * system.
 */
#include "dashboard/launch/DashboardArguments.h"

#include <QRegularExpression>

namespace tarnwick::dashboard {

namespace {

// Language tags only: letters, digits, "-" and "_", not too long.
bool isLanguageCode(const QString& code) {
    // "zh-Hant-TW" matches as two letters and two subtags; "e" and "en-" do not match.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{1,8}){0,3}$"));
    return pattern.match(code).hasMatch();
}

} // namespace

DashboardArguments parseDashboardArguments(const QStringList& arguments) {
    DashboardArguments parsed;
    const QString option = QStringLiteral("--lang");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        std::optional<QString> value;
        if (argument == option) {
            if (i + 1 >= arguments.size()) {
                parsed.problems.append(QStringLiteral("--lang without a language"));
                break;
            }
            // Steps over the value, so it is not read as an option itself: in "--lang --x" the
            // "--x" is reported as a bad code.
            value = arguments[++i];
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            value = argument.mid(option.size() + 1);
        } else {
            continue;
        }
        // The last valid code wins, and a bad one later on leaves it in place. "--lang=" gives an
        // empty value and so a problem.
        if (isLanguageCode(*value))
            parsed.language = *value;
        else
            parsed.problems.append(QStringLiteral("not a language code: ") + value->left(40));
    }
    return parsed;
}

std::optional<QString> trayAppLanguage(const QSettings& trayPreferences) {
    const QStringList languages = trayPreferences.value(QStringLiteral("AppleLanguages")).toStringList();
    if (!languages.isEmpty() && !languages.first().isEmpty())
        return languages.first();
    const QString chosen = trayPreferences.value(QStringLiteral("app_language")).toString();
    // Any other stored value, or none, counts as no choice.
    if (chosen == QLatin1String("zh-Hans") || chosen == QLatin1String("en"))
        return chosen;
    return std::nullopt;
}

std::optional<QString> dashboardLanguage(const DashboardArguments& arguments,
                                         const QSettings& trayPreferences) {
    if (arguments.language)
        return arguments.language;
    return trayAppLanguage(trayPreferences);
}

} // namespace tarnwick::dashboard
