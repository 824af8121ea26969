#pragma once
// The files installed with the app (share/tarnwick): the starter profile, the web dashboard
// and the GEO databases. TARNWICK_RESOURCES_DIR replaces the folder.

#include <QString>

#include <optional>

namespace tarnwick::profiles {

class BundleResources {
public:
    // The installed resource folder, paths::resourceDirectory().
    BundleResources();
    explicit BundleResources(QString folder);

    QString directory() const { return folder_; }

    // "<resources>/<name>.<extension>" when that file exists.
    std::optional<QString> resource(const QString& name, const QString& extension) const;
    // The starter profile "default.yaml".
    std::optional<QString> defaultProfilePath() const;
    // "ui/zashboard" when something exists there.
    std::optional<QString> webUIDirectory() const;

    // The file dialog filter that stands for the profile content type.
    static QString profileFileFilter();

private:
    QString folder_;
};

} // namespace tarnwick::profiles
