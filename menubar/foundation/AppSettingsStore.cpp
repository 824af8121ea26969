/*
 * Keeps the settings file and an in-memory copy in step. The first load fills cache_ with the
 * decoded record or with defaults, and later loads do not touch the disk, so outside edits to the
 * file go unseen. If the file existed but could not be used, load sets keepFileAside_, and the
 * next save acts on it before writing.
 */
#include "menubar/foundation/AppSettingsStore.h"

#include "common/files/AtomicFile.h"
#include "common/json/JsonReader.h"
#include "common/json/JsonWriter.h"
#include "common/paths/AppPaths.h"
#include "menubar/foundation/Logger.h"

#include <QFile>

namespace tarnwick {

AppSettingsStore::AppSettingsStore(QString folder, ErrorLog log)
    : folder_(std::move(folder))
    , log_(std::move(log)) {}

AppSettingsStore& AppSettingsStore::shared() {
    static AppSettingsStore store(paths::appSupportDirectory(),
                                  [](const QString& message) { logError("Settings", message); });
    return store;
}

AppSettings AppSettingsStore::load() {
    if (cache_)
        return *cache_;
    QFile file(filePath());
    if (!file.exists()) {
        // A missing file is no failure: nothing is logged and there is nothing to keep aside.
        cache_ = AppSettings{};
        return *cache_;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        keepFileAside_ = true;
        cache_ = AppSettings{};
        return *cache_;
    }
    try {
        cache_ = decodeAppSettings(json::parseJsonObject(file.readAll(), "AppSettings"));
    } catch (const Error& e) {
        log_("Load failed: " + QString::fromStdString(e.description()));
        keepFileAside_ = true;
        cache_ = AppSettings{};
    }
    return *cache_;
}

bool AppSettingsStore::save(const AppSettings& settings) {
    try {
        paths::ensureDirectory(folder_);
        // The user's unreadable file survives beside the new one.
        if (keepFileAside_ && QFile::exists(filePath()))
            files::keepAside(filePath());
        // Cleared only once keepAside has returned; if that throws, the flag stays set and the
        // next save tries again.
        keepFileAside_ = false;
        files::writeFileAtomically(filePath(), json::prettyJson(encodeAppSettings(settings)));
        // Comes after the write, so a failed save leaves load returning the earlier record.
        cache_ = settings;
        return true;
    } catch (const Error& e) {
        log_("Save failed: " + QString::fromStdString(e.description()));
        return false;
    }
}

} // namespace tarnwick
