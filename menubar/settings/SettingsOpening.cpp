/*
 * Turns the openUrl and showFailure callbacks of the services into one plain function that opens a
 * URL and tells the user if that failed. The opening runs as a detached coroutine, so the caller
 * neither waits nor learns the outcome.
 */
#include "menubar/settings/SettingsOpening.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "menubar/settings/SettingsServices.h"

#include <QFileInfo>

namespace tarnwick::settings {

namespace {

using Opener = std::function<QCoro::Task<bool>(QUrl)>;
using FailureBox = std::function<void(const QString& title, const QString& message)>;

// Takes its arguments by value, so the frame keeps its own copies while the opening is suspended.
QCoro::Task<void> openThenSay(Opener open, FailureBox show, QUrl url) {
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<bool> opening = open(url);
    const bool opened = co_await std::move(opening);
    if (opened || !show)
        co_return;
    const OpenFailureText text = openFailureText(url);
    show(text.title, text.message);
}

} // namespace

OpenFailureText openFailureText(const QUrl& url) {
    if (!url.isLocalFile()) {
        // User info may hold a password and a query can be long or private, so they are left out
        // of the message.
        const QString address =
            url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        return {i18n::localized(QStringLiteral("settings.open_failed.page.title")),
                i18n::localized(QStringLiteral("settings.open_failed.page")).arg(address)};
    }
    const QString path = url.toLocalFile();
    // A missing path is no directory, so it gets the file text.
    if (QFileInfo(path).isDir()) {
        return {i18n::localized(QStringLiteral("menu.open_failed.folder.title")),
                i18n::localized(QStringLiteral("menu.open_failed.folder")).arg(path)};
    }
    return {i18n::localized(QStringLiteral("settings.open_failed.file.title")),
            i18n::localized(QStringLiteral("settings.open_failed.file")).arg(path)};
}

std::function<void(const QUrl&)> settingsOpener(const SettingsServices& services) {
    // Both callbacks are copied, so the returned function may outlive the services.
    return [open = services.openUrl, show = services.showFailure](const QUrl& url) {
        if (!open)
            return;
        async::runDetached(openThenSay(open, show, url), QStringLiteral("UI"), QStringLiteral("Open"));
    };
}

} // namespace tarnwick::settings
