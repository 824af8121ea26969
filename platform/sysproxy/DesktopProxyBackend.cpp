#include "platform/sysproxy/DesktopProxyBackend.h"

#include "platform/sysproxy/GnomeProxyBackend.h"
#include "platform/sysproxy/KdeProxyBackend.h"

#include <QStandardPaths>

namespace tarnwick::platform {

namespace {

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
    const QStringList versions = plasma6 ? QStringList{"6", "5"} : QStringList{"5", "6"};
    DesktopProxyTools tools;
    tools.gsettings = firstFound({QStringLiteral("gsettings")});
    tools.kwriteconfig = firstFound({"kwriteconfig" + versions[0], "kwriteconfig" + versions[1]});
    tools.kreadconfig = firstFound({"kreadconfig" + versions[0], "kreadconfig" + versions[1]});
    return tools;
}

std::unique_ptr<SystemProxyBackend> makeDesktopProxyBackend(const DesktopProxyTools& tools,
                                                            const QString& currentDesktop) {
    bool kde = false;
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        kde = kde || name.trimmed().compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0;
    if (kde) {
        if (tools.kwriteconfig.isEmpty() || tools.kreadconfig.isEmpty())
            return std::make_unique<UnavailableProxyBackend>();
        return std::make_unique<KdeProxyBackend>(tools.kwriteconfig, tools.kreadconfig);
    }
    if (tools.gsettings.isEmpty())
        return std::make_unique<UnavailableProxyBackend>();
    return std::make_unique<GnomeProxyBackend>(tools.gsettings);
}

} // namespace tarnwick::platform
