#pragma once
// Asks the core whether a configuration is valid (its "-t" test mode) and seeds the work folder
// with the GEO databases that come with the app.

#include "menubar/profiles/BundleResources.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::profiles {

// One GEO database: the resource installed with the app and its name in the work folder.
struct GeoSeed {
    QString resourceName;
    QString extension;
    QString fileName;
};

class ConfigValidator {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
    static constexpr qint64 kMaxOutputBytes = 1024 * 1024;

    explicit ConfigValidator(DataFolder folder = DataFolder(), BundleResources resources = BundleResources(),
                             std::chrono::milliseconds timeout = kDefaultTimeout);

    // Runs "<core> -d <work> -t -f <configPath>". nullopt when the file is valid, the failure is
    // recoverable or the core is not installed; otherwise the message for the user. A run that
    // is still going after the time-out is stopped and reported. Never throws.
    QCoro::Task<std::optional<QString>> validate(QString configPath) const;

    // Failures of the Smart group's cache database, which do not make a file invalid.
    static bool isRecoverableError(const QString& message);

    // Copies each missing GEO database into the work folder; logs "GEO initialized: …" when
    // something was copied.
    void initializeGeoFiles() const;
    bool copyGeoFile(const GeoSeed& seed, const QString& target) const;
    static const QList<GeoSeed>& geoSeeds();

private:
    DataFolder folder_;
    BundleResources resources_;
    std::chrono::milliseconds timeout_;
};

} // namespace tarnwick::profiles
