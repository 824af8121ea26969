#pragma once
// The quit for an end that leaves the event loop no further turn. Qt reports "The X11 connection
// broke" and then ends the process at once (exit), and exit may come from elsewhere while the
// app runs. Before the process goes on to end, the installed quit runs once, synchronously, on
// the thread that saw the end; a deadline on a thread of its own ends the process when that quit
// hangs. Installed once in main, disarmed once the event loop has ended the usual way.

#include <QString>

#include <chrono>
#include <functional>

namespace tarnwick::app::emergency {

// The longest the quit at once may take before the process is ended without it.
inline constexpr std::chrono::milliseconds kTimeLimit{8000};

// `quitAtOnce` gets why the process ends. Hooks Qt's messages (the display's end) and exit.
void install(std::function<void(const QString& reason)> quitAtOnce);
// The app has quit the usual way: nothing more to do at exit.
void disarm();
// Runs the installed quit unless it has run or the app was disarmed; true when it ran now. A
// second caller on another thread waits until the first has finished.
bool runOnce(const QString& reason);
// Whether `message`, from Qt, says that the display's connection has ended.
bool isDisplayLossMessage(const QString& message);

} // namespace tarnwick::app::emergency
