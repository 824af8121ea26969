#pragma once
// The text of QSettings' INI files, the format the preferences have always been kept in, without
// QSettings' own file handling: the preferences file is written through files::AtomicFile, and
// what earlier versions (and any QSettings in IniFormat) wrote reads back the same, and the other
// way round.

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>

namespace tarnwick::settings {

// Keys "group/name" go to the section "[group]" (further slashes written as backslashes), the
// others to "[General]"; values as QSettings writes them (texts escaped and quoted where needed,
// lists as comma-separated items, "@ByteArray(…)", "@Variant(…)", "@Invalid()" and the like).
QByteArray iniText(const QSettings::SettingsMap& values);

// Reads what iniText or QSettings wrote. Never fails: a line it cannot read is skipped, as
// QSettings skips it.
QSettings::SettingsMap parseIniText(QByteArrayView text);

} // namespace tarnwick::settings
