#pragma once
// The installed applications as the desktop knows them: XDG desktop entries, read once and indexed
// by desktop id, by the base name of Exec and TryExec, and by StartupWMClass. Entries are only
// read (each file bounded in size); nothing in them is ever run.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::dashboard {

struct DesktopEntry {
    // The file's desktop id without ".desktop" (sub-folders joined by "-").
    QString id;
    QString name;
    QString icon;
    // Base names of the program in Exec (first word) and TryExec.
    QString execName;
    QString tryExecName;
    QString wmClass;
};

// The [Desktop Entry] group of one file; none when it has no such group, is hidden, or is not an
// application. Only the untranslated keys are read.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& content, const QString& id);

class DesktopEntryIndex {
public:
    static constexpr qint64 kMaxEntryBytes = 64 * 1024;
    static constexpr int kMaxEntries = 20000;

    // Reads every "*.desktop" below each folder; a folder earlier in the list wins for an id.
    explicit DesktopEntryIndex(const QStringList& applicationFolders);
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
    static QStringList systemApplicationFolders();

    const DesktopEntry* byId(const QString& id) const;
    // Exec or TryExec base name, exactly.
    const DesktopEntry* byExecName(const QString& name) const;
    // StartupWMClass, letter case ignored.
    const DesktopEntry* byWmClass(const QString& wmClass) const;
    // The first entry whose id starts with `prefix`, in id order.
    const DesktopEntry* byIdPrefix(const QString& prefix) const;
    const QList<DesktopEntry>& entries() const { return entries_; }

private:
    void readFolder(const QString& folder);

    QList<DesktopEntry> entries_;
    QHash<QString, qsizetype> byId_;
    QHash<QString, qsizetype> byExec_;
    QHash<QString, qsizetype> byWmClass_;
};

} // namespace tarnwick::dashboard
