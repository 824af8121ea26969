#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "menubar/desktop/WebDashboardOpener.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ClashConfiguration.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/shell/MenuActions.h"
#include "menubar/shell/ProxyCommand.h"
#include "platform/opener/DesktopOpener.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace tarnwick::shell {

namespace {

// Opens `url` with the desktop's opener, waiting for its end: an opener that starts and fails
// (xdg-open without a handler ends with status 3) runs `failed` too. Logged by the opener.
QCoro::Task<void> openThenOnFailure(QUrl url, std::function<void()> failed) {
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<bool> opening = platform::openWithDesktopOrLog(std::move(url));
    const bool opened = co_await std::move(opening);
    if (!opened && failed)
        failed();
}

// The file manager's own "select this file"; else the folder that holds it; else `failed`.
void revealInFileManager(const QString& filePath, std::function<void()> failed) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [watcher, filePath, onFailure = std::move(failed)] {
            watcher->deleteLater();
            if (!watcher->isError())
                return;
            logDebug("UI", "File manager unavailable, opening the folder: " + watcher->error().message());
            async::runDetached(
                openThenOnFailure(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()), onFailure),
                QStringLiteral("UI"), QStringLiteral("Open"));
        });
}

void chooseProfile(std::function<void(std::optional<QString>)> done) {
    // Named after what it does, and in the home folder: the app's working folder is wherever it
    // was started from (a source folder, for scripts/run).
    auto* dialog =
        new QFileDialog(nullptr, i18n::localized("config.import.dialog_title"), QDir::homePath(),
                        QStringLiteral("YAML (*.yaml *.yml);;") + QFileDialog::tr("All Files (*)"));
    dialog->setObjectName(QStringLiteral("importProfileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace

MenuActionHooks desktopMenuActionHooks(MenuWindowHooks windows) {
    MenuActionHooks hooks{.windows = std::move(windows)};
    hooks.openUrl = [](const QUrl& url, std::function<void()> failed) {
        async::runDetached(openThenOnFailure(url, std::move(failed)), QStringLiteral("UI"),
                           QStringLiteral("Open"));
    };
    hooks.revealFile = &revealInFileManager;
    hooks.setClipboardText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    hooks.chooseProfileFile = &chooseProfile;
    hooks.webDashboardURL = [] {
        return profiles::ClashConfiguration::webDashboardURL(profiles::RuntimeSecret::shared());
    };
    hooks.missingWebDashboard = [] { return missingWebDashboard(profiles::DataFolder().webUIDirectory()); };
    hooks.proxyPort = [] { return profiles::DataFolder().runtimeMixedPort(); };
    hooks.externalIPv4Address = &primaryIPv4Address;
    return hooks;
}

} // namespace tarnwick::shell
