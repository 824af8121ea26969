#pragma once
// Icons for the programs behind connections, and the fixed icons of proxy, interface and host
// rows. Programs are found through the desktop's application entries (by desktop id, Exec or
// TryExec name, window class), flatpak and snap install paths, and the programs running now
// (/proc). Paths and names come from the core: they are only looked up, never run or opened.
// Main thread only; the composition root makes one and passes it in.

#include "dashboard/shell/DesktopEntries.h"

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick::dashboard {

class ProcessIconService {
public:
    struct Sources {
        QStringList applicationFolders;
        // Where the running programs are listed ("/proc").
        QString procRoot;
        // The generic program icon's theme name.
        QString genericIconName = QStringLiteral("application-x-executable");

        static Sources system();
    };

    explicit ProcessIconService(Sources sources = Sources::system());

    // Never null. An empty path gives the generic icon (not cached).
    QIcon iconForProcessPath(const QString& path);
    // Never null. "", "-" and "Unknown" give the generic icon (not cached).
    QIcon iconForProcessName(const QString& name);

    const QIcon& defaultAppIcon() const { return defaultAppIcon_; }
    const QIcon& helperIcon() const { return helperIcon_; }
    const QIcon& daemonIcon() const { return daemonIcon_; }
    const QIcon& systemServiceIcon() const { return systemServiceIcon_; }
    const QIcon& proxyIcon() const { return proxyIcon_; }
    const QIcon& interfaceIcon() const { return interfaceIcon_; }
    const QIcon& hostnameIcon() const { return hostnameIcon_; }

    // Helpers, daemons and everything else, by name alone.
    QIcon fallbackIcon(const QString& name) const;
    // The desktop entry a flatpak or snap install path belongs to; none for other paths.
    const DesktopEntry* enclosingBundle(const QString& path) const;
    // A running program matching `name` by entry name, program name or desktop id.
    std::optional<QIcon> runningApplicationIcon(const QString& name) const;

    std::size_t cacheSize() const { return static_cast<std::size_t>(cache_.size()); }

private:
    const DesktopEntryIndex& index() const;
    QIcon iconOf(const DesktopEntry& entry) const;

    Sources sources_;
    mutable std::unique_ptr<DesktopEntryIndex> index_;
    QHash<QString, QIcon> cache_;
    QIcon defaultAppIcon_;
    QIcon helperIcon_;
    QIcon daemonIcon_;
    QIcon systemServiceIcon_;
    QIcon proxyIcon_;
    QIcon interfaceIcon_;
    QIcon hostnameIcon_;
};

} // namespace tarnwick::dashboard
