#pragma once
// The format of the apps' preferences files (QSettings' user defaults): QSettings' INI text, in
// the same files as always, but never emptied by a full disk. Qt 6.4's save file reports success
// when its last buffered write fails and then puts an empty file in place; this format hands the
// whole text to files::writeAndSync, which checks every write and syncs it before QSettings
// renames the file into place, and a failed write leaves the old file as it was (QSettings then
// reports AccessError and keeps the changes for its next try).

#include <QSettings>

namespace tarnwick::settings {

// Registered on first use, extension "conf".
QSettings::Format preferencesFormat();

// Makes it the format of every QSettings made without one (organisation and application names
// from the application); call it before the first QSettings is made.
void usePreferencesFormat();

} // namespace tarnwick::settings
