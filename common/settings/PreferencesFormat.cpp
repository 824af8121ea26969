/*
 * Registers a QSettings format whose read and write callbacks go through the INI text functions,
 * with saves to a file routed through files::writeAndSync. A files::FileError stops in the write
 * callback and becomes a logged warning and a false result, which tells QSettings that the save
 * failed.
 */
#include "common/settings/PreferencesFormat.h"

#include "common/files/AtomicFile.h"
#include "common/log/ReportSink.h"
#include "common/settings/IniText.h"

#include <QFileDevice>

namespace tarnwick::settings {

namespace {

bool readPreferences(QIODevice& device, QSettings::SettingsMap& values) {
    values = parseIniText(device.readAll());
    return true;
}

bool writePreferences(QIODevice& device, const QSettings::SettingsMap& values) {
    const QByteArray text = iniText(values);
    auto* file = qobject_cast<QFileDevice*>(&device);
    // A device that is not a file has nothing to sync, so success here means that write() took
    // every byte.
    if (!file)
        return device.write(text) == text.size();
    try {
        files::writeAndSync(*file, text);
        return true;
    } catch (const files::FileError& error) {
        log::report(log::Level::Warning, "Settings", std::string("Preferences not saved: ") + error.what());
        return false;
    }
}

} // namespace

QSettings::Format preferencesFormat() {
    // The static keeps registration to one call: each registerFormat call takes another of
    // QSettings' few custom format slots.
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("conf"), &readPreferences, &writePreferences, Qt::CaseSensitive);
    return format;
}

void usePreferencesFormat() {
    QSettings::setDefaultFormat(preferencesFormat());
}

} // namespace tarnwick::settings
