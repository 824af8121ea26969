#pragma once
// Loads and saves "app-settings.json" with a cache; main thread only.

#include "menubar/foundation/AppSettings.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class AppSettingsStore {
public:
    // Failure lines ("Load failed: …", "Save failed: …") go to `log` (category "Settings").
    using ErrorLog = std::function<void(const QString& message)>;

    AppSettingsStore(QString folder, ErrorLog log);

    // The app's store in the data folder, logging through the app's logger.
    static AppSettingsStore& shared();

    QString filePath() const { return folder_ + "/app-settings.json"; }

    // The cached record; the first call reads the file. Missing, unreadable or undecodable files
    // give the defaults; an unreadable file is kept aside before the next save replaces it.
    AppSettings load();
    // Writes the whole record atomically, pretty-printed with sorted keys; on failure logs,
    // keeps the old file and the old cache. True when the record was written.
    bool save(const AppSettings& settings);

private:
    QString folder_;
    ErrorLog log_;
    std::optional<AppSettings> cache_;
    bool keepFileAside_ = false;
};

} // namespace tarnwick
