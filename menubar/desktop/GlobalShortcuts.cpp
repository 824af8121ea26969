/*
 * Binds the shortcut identifiers to their actions and logs when the desktop cannot provide them.
 * Registration moves the services into one shared, read-only block that every handler holds, so it
 * lives as long as any handler does. A triggered handler asks the services for the current
 * delegate and acts through it, and the switching actions then have the menu rebuilt. Copying the
 * proxy command is the one action that works without a delegate. Service callbacks may be left
 * unset, and each use checks for that first.
 */
#include "menubar/desktop/GlobalShortcuts.h"

#include "common/i18n/Localization.h"

#include "menubar/desktop/WebDashboardOpener.h"
#include "menubar/profiles/DataFolder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <memory>

namespace tarnwick {

namespace {

const QString kGlobalShortcutsCategory = QStringLiteral("Shortcuts");
const QString kLocalHost = QStringLiteral("127.0.0.1");

using Services = std::shared_ptr<const ShortcutServices>;

// Asked again on every use and not kept, since the delegate can come and go while the handlers
// stay registered. An unset callback counts as no delegate.
ShortcutActionTarget* appDelegate(const Services& services) {
    return services->appDelegate ? services->appDelegate() : nullptr;
}

// After each switching action the status item gets a freshly built menu.
void refreshMenu(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    // Without a status item no menu is rebuilt, but the switch made before this call stays in
    // effect.
    if (!delegate->statusItem())
        return;
    if (ShortcutMenuBuilder* builder = delegate->menuBuilder())
        builder->rebuildMenu();
}

void toggleSystemProxy(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    ShortcutController& controller = delegate->clashController();
    // The present state is read from the controller, not remembered here, so a change made
    // elsewhere is taken into account.
    controller.setSystemProxy(!controller.systemProxyEnabled());
    refreshMenu(services);
}

void toggleTunMode(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    ShortcutController& controller = delegate->clashController();
    // This shortcut drives what the controller calls enhanced mode.
    controller.setEnhancedMode(!controller.enhancedModeEnabled());
    refreshMenu(services);
}

void disableNetworkTakeover(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    ShortcutController& controller = delegate->clashController();
    // Each one is switched off only if it is on: with both already off, the controller is left
    // alone and only the menu is rebuilt.
    if (controller.systemProxyEnabled())
        controller.setSystemProxy(false);
    if (controller.enhancedModeEnabled())
        controller.setEnhancedMode(false);
    refreshMenu(services);
}

// The mode is set without comparing it to the current one, so a repeated shortcut sends the same
// mode again.
void setMode(const Services& services, ProxyMode mode) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    delegate->clashController().setProxyMode(mode);
    refreshMenu(services);
}

void openMenu(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    ShortcutStatusItem* item = delegate->statusItem();
    // The menu opens through a click on the item's button, so an item without one is left alone.
    if (item && item->hasButton())
        item->performClick();
}

void openDashboard(const Services& services) {
    if (ShortcutActionTarget* delegate = appDelegate(services))
        delegate->openNativeDashboard();
}

// The order of the checks decides which reason the user sees: a core that is not connected is
// named before a missing address, and that before a missing web folder.
void openWebDashboard(const Services& services) {
    ShortcutActionTarget* delegate = appDelegate(services);
    if (!delegate)
        return;
    // As the menu's item: a failure is said in the app, there may be no notification service.
    const auto fail = [&services](const QString& reason) {
        if (services->showFailure)
            services->showFailure(i18n::localized(QStringLiteral("web_dashboard.failed.title")), reason);
    };
    if (!delegate->clashController().isConnected()) {
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.not_running")));
        return;
    }
    const std::optional<QUrl> url = services->webDashboardURL ? services->webDashboardURL() : std::nullopt;
    if (!url) {
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.address")));
        return;
    }
    // A value here means failure: it is the folder that lacks the dashboard. An unset callback
    // skips the check.
    if (const std::optional<QString> folder =
            services->missingWebDashboard ? services->missingWebDashboard() : std::nullopt) {
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.no_web_ui")).arg(*folder));
        return;
    }
    if (services->openWebDashboard)
        services->openWebDashboard(*url);
}

// The text is built from the port alone; nothing here checks that the core is listening on it.
void copyProxyCommand(const Services& services) {
    const int port = services->proxyPort ? services->proxyPort() : profiles::DataFolder::kDefaultMixedPort;
    if (services->copyText)
        services->copyText(proxyExportCommand(port));
}

} // namespace

QStringList shortcut::allNames() {
    // Inside namespace shortcut these names mean the identifier strings, not the handler functions
    // of the same names above. Keep the order equal to that of the onKeyUp calls below.
    return {toggleSystemProxy, toggleTunMode, disableNetworkTakeover, modeDirect,       modeRule,
            modeGlobal,        openMenu,      openDashboard,          openWebDashboard, copyProxyCommand};
}

ShortcutServices ShortcutServices::withDesktopDefaults() {
    ShortcutServices services;
    // The port is asked for on each call, not stored when the services are built.
    services.proxyPort = [] { return profiles::DataFolder().runtimeMixedPort(); };
    services.missingWebDashboard = [] {
        // The qualified name is needed: a plain missingWebDashboard would find the struct's own
        // member.
        return tarnwick::missingWebDashboard(profiles::DataFolder().webUIDirectory());
    };
    services.copyText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->clear();
        clipboard->setText(text);
    };
    return services;
}

QString proxyExportCommand(int port) {
    const QString address = kLocalHost + ":" + QString::number(port);
    return "export https_proxy=http://" + address + ";export http_proxy=http://" + address +
           ";export all_proxy=socks5://" + address;
}

void registerGlobalShortcuts(platform::GlobalShortcutRegistry& registry, ShortcutServices services,
                             LogSink log) {
    const Services shared = std::make_shared<const ShortcutServices>(std::move(services));
    // In these calls the plain names are the handler functions and the shortcut:: names are the
    // identifiers.
    registry.onKeyUp(shortcut::toggleSystemProxy, [shared] { toggleSystemProxy(shared); });
    registry.onKeyUp(shortcut::toggleTunMode, [shared] { toggleTunMode(shared); });
    registry.onKeyUp(shortcut::disableNetworkTakeover, [shared] { disableNetworkTakeover(shared); });
    registry.onKeyUp(shortcut::modeDirect, [shared] { setMode(shared, ProxyMode::direct); });
    registry.onKeyUp(shortcut::modeRule, [shared] { setMode(shared, ProxyMode::rule); });
    registry.onKeyUp(shortcut::modeGlobal, [shared] { setMode(shared, ProxyMode::global); });
    registry.onKeyUp(shortcut::openMenu, [shared] { openMenu(shared); });
    registry.onKeyUp(shortcut::openDashboard, [shared] { openDashboard(shared); });
    registry.onKeyUp(shortcut::openWebDashboard, [shared] { openWebDashboard(shared); });
    registry.onKeyUp(shortcut::copyProxyCommand, [shared] { copyProxyCommand(shared); });
    log(Logger::LogLevel::info, kGlobalShortcutsCategory, QStringLiteral("Global shortcuts registered"));

    // The portal answers later; X11 and "no desktop support" are known now.
    auto reportIfUnavailable = [&registry, log, reported = std::make_shared<bool>(false)] {
        // The flag sits behind a shared pointer because connect stores a copy of this lambda. That
        // copy and the direct call below must see the same flag, or the warning could be logged
        // twice.
        if (*reported || registry.availability() != platform::ShortcutAvailability::unavailable)
            return;
        *reported = true;
        log(Logger::LogLevel::warning, kGlobalShortcutsCategory,
            QStringLiteral("Global shortcuts unavailable: ") + registry.unavailableReason());
    };
    // The registry is sender and context at once, so the connection ends with it and the captured
    // reference is not used afterwards.
    QObject::connect(&registry, &platform::GlobalShortcutRegistry::availabilityChanged, &registry,
                     reportIfUnavailable);
    QObject::connect(&registry, &platform::GlobalShortcutRegistry::problem, &registry,
                     [log](const QString& message) {
                         log(Logger::LogLevel::warning, kGlobalShortcutsCategory,
                             QStringLiteral("Global shortcut not bound: ") + message);
                     });
    // Called once by hand after connecting: a state that is already known may never send a change
    // signal.
    reportIfUnavailable();
}

} // namespace tarnwick
