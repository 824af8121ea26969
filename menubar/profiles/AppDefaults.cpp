#include "menubar/profiles/AppDefaults.h"

namespace tarnwick::profiles {

QSettings& appDefaults() {
    static QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Tarnwick"));
    return settings;
}

} // namespace tarnwick::profiles
