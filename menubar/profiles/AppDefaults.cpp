/*
 * Creates the settings object on the first call and returns that same object on every later one.
 */
#include "menubar/profiles/AppDefaults.h"

#include "common/settings/PreferencesFormat.h"

namespace tarnwick::profiles {

QSettings& appDefaults() {
    static QSettings defaults(settings::preferencesFormat(), QSettings::UserScope, QStringLiteral("tarnwick"),
                              QStringLiteral("Tarnwick"));
    return defaults;
}

} // namespace tarnwick::profiles
