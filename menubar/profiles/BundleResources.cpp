/*
 * Turns resource names into paths below one folder, fixed at construction. Each lookup goes to the
 * file system again, so a file added or removed later is noticed.
 */
#include "menubar/profiles/BundleResources.h"

#include "common/paths/AppPaths.h"

#include <QDir>
#include <QFileInfo>

namespace tarnwick::profiles {

BundleResources::BundleResources()
    : folder_(paths::resourceDirectory()) {}

BundleResources::BundleResources(QString folder)
    : folder_(std::move(folder)) {}

std::optional<QString> BundleResources::resource(const QString& name, const QString& extension) const {
    const QString path = folder_ + QLatin1Char('/') + name + QLatin1Char('.') + extension;
    // A folder of that name does not count: "geoip" with "metadb" needs a regular file
    // geoip.metadb, or a link to one.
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
