#pragma once
// The XDG autostart entry "tarnwick.desktop" that makes the desktop start the tray app at login.

#include "common/error/Error.h"

#include <QByteArray>
#include <QString>

namespace tarnwick::platform {

class AutostartError : public Error {
public:
    AutostartError(ErrorCategory category, const std::string& description)
        : Error(category, description) {}
};

enum class AutostartStatus {
    notRegistered,    // no entry
    enabled,          // an entry the desktop will start
    requiresApproval, // an entry the user turned off in the desktop's settings (Hidden or disabled)
    notFound,         // an entry that cannot be read
};

class AutostartEntry {
public:
    // `folder` is the autostart folder; `executablePath` what the entry starts.
    AutostartEntry(QString folder, QString executablePath);

    // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
    static QString defaultFolder();

    QString filePath() const { return folder_ + "/tarnwick.desktop"; }
    const QString& executablePath() const { return executablePath_; }

    AutostartStatus status() const;

    // Writes the entry (replacing one that is turned off) atomically. Throws AutostartError.
    void registerEntry() const;
    // Removes the entry. Throws AutostartError.
    void unregisterEntry() const;

    // The entry's text for `executablePath`, quoted as desktop entries require. Throws
    // AutostartError (BadInput) for a path with control characters.
    static QByteArray desktopEntry(const QString& executablePath);

private:
    QString folder_;
    QString executablePath_;
};

} // namespace tarnwick::platform
