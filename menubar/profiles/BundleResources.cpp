#include "menubar/profiles/BundleResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarnwick::profiles {

namespace {

QString installedResourceFolder() {
    const QString overridden = qEnvironmentVariable("TARNWICK_RESOURCES_DIR");
    if (!overridden.isEmpty())
        return overridden;
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString shared = QDir::cleanPath(programFolder + QStringLiteral("/../share/tarnwick"));
    if (QFileInfo(shared).isDir())
        return shared;
    return programFolder;
}

} // namespace

BundleResources::BundleResources()
    : folder_(installedResourceFolder()) {}

BundleResources::BundleResources(QString folder)
    : folder_(std::move(folder)) {}

std::optional<QString> BundleResources::resource(const QString& name, const QString& extension) const {
    const QString path = folder_ + QLatin1Char('/') + name + QLatin1Char('.') + extension;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

std::optional<QString> BundleResources::defaultProfilePath() const {
    return resource(QStringLiteral("default"), QStringLiteral("yaml"));
}

std::optional<QString> BundleResources::webUIDirectory() const {
    const QString path = folder_ + QStringLiteral("/ui/zashboard");
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

QString BundleResources::profileFileFilter() {
    return QStringLiteral("YAML (*.yaml *.yml)");
}

} // namespace tarnwick::profiles
