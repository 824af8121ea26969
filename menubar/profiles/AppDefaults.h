#pragma once
// The tray app's small preferences (organisation "tarnwick", application "Tarnwick").

#include <QSettings>

namespace tarnwick::profiles {

// The one QSettings of the tray app; main thread.
QSettings& appDefaults();

} // namespace tarnwick::profiles
