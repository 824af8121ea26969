/*
 * Loads and saves the configuration record as one byte array in the settings. Both ways go through
 * decodeStored: load uses it to get the record, save to find out whether the value it is about to
 * replace is still readable. load changes nothing in the settings, so an unreadable value stays in
 * place until the next save sets it aside.
 */
#include "menubar/profiles/ClashConfigurationStore.h"

#include "common/error/Error.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/AppDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::profiles {

namespace {

const QString kClashConfigurationStoreCategory = QStringLiteral("Config");
// The record holds paths and a list of subscriptions; this is far beyond any real one.
constexpr qsizetype kMaxStoredBytes = 16 * 1024 * 1024;

// The stored record, or the reason it cannot be used.
std::optional<ClashConfiguration> decodeStored(const QVariant& value, QString* problem) {
    // Checked before the conversion, because toByteArray would also turn a string or a number into
    // bytes.
    if (value.typeId() != QMetaType::QByteArray) {
        *problem = QStringLiteral("stored value is not data");
        return std::nullopt;
    }
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() > kMaxStoredBytes) {
        *problem = QStringLiteral("stored value too large");
        return std::nullopt;
    }
    try {
        return ClashConfiguration::fromJson(bytes);
    } catch (const Error& error) {
        *problem = QString::fromStdString(error.description());
        return std::nullopt;
    }
}

} // namespace

ClashConfigurationStore::ClashConfigurationStore(QSettings& settings)
    : settings_(settings) {}

ClashConfigurationStore& ClashConfigurationStore::shared() {
    // appDefaults() finishes building its static object before this one, so that object is
    // destroyed later and the reference held here stays valid.
    static ClashConfigurationStore store(appDefaults());
    return store;
}

std::optional<ClashConfiguration> ClashConfigurationStore::load() {
    const QVariant value = settings_.value(QLatin1String(kKey));
    if (!value.isValid())
        return std::nullopt;
    QString problem;
    std::optional<ClashConfiguration> configuration = decodeStored(value, &problem);
    if (!configuration)
        logError(kClashConfigurationStoreCategory, QStringLiteral("Configuration load failed: ") + problem);
    return configuration;
}

void ClashConfigurationStore::save(const ClashConfiguration& configuration) {
    const QString key = QLatin1String(kKey);
    const QVariant old = settings_.value(key);
    QString problem;
    // This must run before the new value is set, which would overwrite the only copy. Once a
    // readable record is stored, later saves skip this step.
    if (old.isValid() && !decodeStored(old, &problem)) {
        // Keep what the user had before the defaults replace it.
        const QString aside = key + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        settings_.setValue(aside, old);
        logWarning(kClashConfigurationStoreCategory,
                   QStringLiteral("Unreadable configuration kept as ") + aside);
    }
    settings_.setValue(key, configuration.toJson());
    // Writes at once instead of at some later point, so that status() reflects this save and the
    // file exists when its permissions are set below.
    settings_.sync();
    if (settings_.status() != QSettings::NoError) {
        logError(kClashConfigurationStoreCategory, QStringLiteral("Configuration save failed"));
        return;
    }
    // The record carries the control-API secret: only this user may read it.
    if (QFileInfo::exists(settings_.fileName()))
        QFile::setPermissions(settings_.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace tarnwick::profiles
