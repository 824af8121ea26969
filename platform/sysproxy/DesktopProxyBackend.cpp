/*
 * Finds the desktops' command-line settings tools and turns the desktop name into a matching proxy
 * backend. The name is split into parts that set a KDE or a GNOME flag, and only then is the tool
 * for the chosen desktop checked. The caller gets an object on every path; an unknown desktop or
 * an absent tool yields one that carries a localized reason.
 */
#include "platform/sysproxy/DesktopProxyBackend.h"

#include "common/i18n/Localization.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "platform/sysproxy/KdeProxyBackend.h"

#include <QStandardPaths>

namespace tarnwick::platform {

namespace {

// The order of the names is the order of preference; the result is empty when none is found on
// PATH.
QString firstFound(const QStringList& names) {
    for (const QString& name : names) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace

DesktopProxyTools DesktopProxyTools::fromSystem() {
    const bool plasma6 = qEnvironmentVariable("KDE_SESSION_VERSION") == QStringLiteral("6");
    // Any value other than exactly "6", an unset variable included, looks for kwriteconfig5 before
    // kwriteconfig6.
    const QStringList versions = plasma6 ? QStringList{"6", "5"} : QStringList{"5", "6"};
    DesktopProxyTools tools;
    tools.gsettings = firstFound({QStringLiteral("gsettings")});
    tools.kwriteconfig = firstFound({"kwriteconfig" + versions[0], "kwriteconfig" + versions[1]});
    tools.kreadconfig = firstFound({"kreadconfig" + versions[0], "kreadconfig" + versions[1]});
    return tools;
}

std::unique_ptr<SystemProxyBackend> makeDesktopProxyBackend(const DesktopProxyTools& tools,
                                                            const QString& currentDesktop) {
    // Desktops whose proxy settings are GNOME's (org.gnome.system.proxy).
    static const QStringList gnomeLike{"GNOME",    "GNOME-Classic", "GNOME-Flashback", "Unity", "X-Cinnamon",
                                       "Cinnamon", "Budgie",        "Pantheon",        "MATE"};
    bool kde = false;
    bool gnome = false;
    // The flags collect over the whole list, so the position of a name does not matter:
    // "ubuntu:GNOME" sets only the GNOME flag, through its second part.
    for (const QString& part : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        kde = kde || name.compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0;
        gnome = gnome || gnomeLike.contains(name, Qt::CaseInsensitive);
    }
    // Tested first, so a list that names both KDE and a GNOME-like desktop gets KDE. Both the
    // writing and the reading tool must be present.
    if (kde) {
        if (tools.kwriteconfig.isEmpty() || tools.kreadconfig.isEmpty())
            return std::make_unique<UnavailableProxyBackend>(
                i18n::localized("system_proxy.unavailable.tool").arg(QStringLiteral("kwriteconfig")));
        return std::make_unique<KdeProxyBackend>(tools.kwriteconfig, tools.kreadconfig);
    }
    if (!gnome) {
        // Anything written to GNOME's keys here would be read by no one: the proxy would show as set
        // while nothing uses it.
        const QString name = currentDesktop.trimmed();
        return std::make_unique<UnavailableProxyBackend>(
            name.isEmpty() ? i18n::localized("system_proxy.unavailable.this_desktop")
                           : i18n::localized("system_proxy.unavailable.desktop").arg(name));
    }
    if (tools.gsettings.isEmpty())
        return std::make_unique<UnavailableProxyBackend>(
            i18n::localized("system_proxy.unavailable.tool").arg(QStringLiteral("gsettings")));
    return std::make_unique<GnomeProxyBackend>(tools.gsettings);
}

} // namespace tarnwick::platform
