#pragma once
// The settings window's way to the desktop's opener: a web address, a file or a folder goes
// through the services' opener, and when nothing opened it a box says so and names it, as the
// menu's openers do.

#include <QString>
#include <QUrl>

#include <functional>

namespace tarnwick::settings {

struct SettingsServices;

// The box's title and message for `url` that nothing opened: a folder, a file or a web page.
struct OpenFailureText {
    QString title;
    QString message;
};
OpenFailureText openFailureText(const QUrl& url);

// Opens what it is given with `services.openUrl`, not awaited; a failure goes to
// `services.showFailure`. Holds copies of both, so it may outlive the page that made it.
std::function<void(const QUrl&)> settingsOpener(const SettingsServices& services);

} // namespace tarnwick::settings
