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

    // Writes the entry (replacing one that is turned off) atomically, creating the folder when
    // it is missing. Throws AutostartError.
    void registerEntry() const;
    // Removes the entry, and the folder when the entry made it and nothing else is in it. Throws
    // AutostartError.
    void unregisterEntry() const;

    // The entry's text for `executablePath`, quoted as desktop entries require; `madeFolder`
    // records that the autostart folder was made for it (kMadeFolderLine), so that whoever
    // removes the entry (this class, scripts/uninstall) takes the folder along when it is empty.
    // Throws AutostartError (BadInput) for a path with control characters.
    static QByteArray desktopEntry(const QString& executablePath, bool madeFolder = false);
    static constexpr const char* kMadeFolderLine = "X-Tarnwick-Made-Folder=true";

private:
    bool entryMadeFolder() const;

    QString folder_;
    QString executablePath_;
};

} // namespace tarnwick::platform
