/*
 * Reads desktop entry files into one list and builds hash tables that map ids, program names and
 * window classes to positions in it. The constructor goes through the folders in order, and
 * readFolder parses each file and registers it under its keys. The first entry to claim a key
 * keeps it, so the order of folders, and of files within a folder, decides the winners. After
 * construction the list no longer changes, and the lookups return pointers into it that must not
 * outlive the index.
 */
#include "dashboard/shell/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tarnwick::dashboard {

namespace {

// The program of an Exec line: its first word, quotes removed, as a base name.
QString programBaseName(const QString& exec) {
    // "/usr/bin/viewer %u" gives "viewer". A quoted path may contain spaces: "/opt/My App/run" in
    // quotes gives "run". Without a closing quote the rest of the text counts as the word.
    QString text = exec.trimmed();
    QString word;
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype end = text.indexOf(QLatin1Char('"'), 1);
        word = end > 0 ? text.mid(1, end - 1) : text.mid(1);
    } else {
        word = text.section(QLatin1Char(' '), 0, 0);
    }
    return word.section(QLatin1Char('/'), -1);
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& content, const QString& id) {
    DesktopEntry entry;
    entry.id = id;
    bool inGroup = false;
    bool sawGroup = false;
    QString type;
    bool hidden = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Other groups, such as the actions of an application, have Name and Exec keys of
            // their own, which must not overwrite those of the main group.
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Lines without "=" or with nothing before it are skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        // Keys are compared whole, so a translated "Name[de]" matches no branch. If a key is
        // repeated, the last value stays.
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        if (key == "Name")
            entry.name = value;
        else if (key == "Icon")
            entry.icon = value;
        else if (key == "Exec")
            entry.execName = programBaseName(value);
        else if (key == "TryExec")
            entry.tryExecName = programBaseName(value);
        else if (key == "StartupWMClass")
            entry.wmClass = value;
        else if (key == "Type")
            type = value;
        else if (key == "Hidden")
            hidden = value == QLatin1String("true");
    }
    // A missing Type is accepted as an application; any other type is refused.
    if (!sawGroup || hidden || (!type.isEmpty() && type != QLatin1String("Application")))
        return std::nullopt;
    return entry;
}

DesktopEntryIndex::DesktopEntryIndex(const QStringList& applicationFolders) {
    for (const QString& folder : applicationFolders)
        readFolder(folder);
}

// An empty variable counts as unset, so both cases get the default. The user's own folder comes
// first and therefore wins over the system's.
QStringList DesktopEntryIndex::systemApplicationFolders() {
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    folders << dataHome + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return folders;
}

void DesktopEntryIndex::readFolder(const QString& folder) {
    const QString root = QDir(folder).absolutePath();
    QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext() && files.size() < kMaxEntries)
        files << it.next();
    // The iterator's order is not defined. Sorting makes it repeatable which file wins when two
    // share an id, as "a/b.desktop" and "a-b.desktop" do, or start the same program.
    std::sort(files.begin(), files.end());
    for (const QString& path : files) {
        if (entries_.size() >= kMaxEntries)
            return;
        // Below "/usr/share/applications" the file "kde/viewer.desktop" gets the id "kde-viewer".
        // The root has to be the absolute path the iterator started from, or the cut would fall in
        // the wrong place.
        QString id = path.mid(root.size() + 1);
        id.chop(int(sizeof(".desktop") - 1));
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        if (byId_.contains(id))
            continue;
        QFile file(path);
        // A file that is too large or cannot be opened does not claim its id, so a later folder
        // can still supply it.
        if (file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<DesktopEntry> entry = parseDesktopEntry(file.read(kMaxEntryBytes), id);
        // A hidden entry still shadows the same id further down the list.
        byId_.insert(id, entry ? entries_.size() : -1);
        if (!entry)
            continue;
        // Taken before the append, this is the new entry's position, the same number just stored
        // in byId_.
        const qsizetype index = entries_.size();
        entries_.append(*entry);
        // Exec is registered before TryExec, and neither displaces an earlier entry with the same
        // program name.
        if (!entry->execName.isEmpty() && !byExec_.contains(entry->execName))
            byExec_.insert(entry->execName, index);
        if (!entry->tryExecName.isEmpty() && !byExec_.contains(entry->tryExecName))
            byExec_.insert(entry->tryExecName, index);
        if (!entry->wmClass.isEmpty() && !byWmClass_.contains(entry->wmClass.toLower()))
            byWmClass_.insert(entry->wmClass.toLower(), index);
    }
}

// Both an unknown id and a shadowing one (-1) give null.
const DesktopEntry* DesktopEntryIndex::byId(const QString& id) const {
    const qsizetype index = byId_.value(id, -1);
    return index >= 0 ? &entries_[index] : nullptr;
}

const DesktopEntry* DesktopEntryIndex::byExecName(const QString& name) const {
    const qsizetype index = byExec_.value(name, -1);
    return index >= 0 ? &entries_[index] : nullptr;
}

const DesktopEntry* DesktopEntryIndex::byWmClass(const QString& wmClass) const {
    const qsizetype index = byWmClass_.value(wmClass.toLower(), -1);
    return index >= 0 ? &entries_[index] : nullptr;
}

// The hash tables cannot search by prefix, so the whole list is scanned for the smallest matching
// id. List order would not do, since it follows the folders first.
const DesktopEntry* DesktopEntryIndex::byIdPrefix(const QString& prefix) const {
    const DesktopEntry* best = nullptr;
    for (const DesktopEntry& entry : entries_) {
        if (entry.id.startsWith(prefix) && (!best || entry.id < best->id))
            best = &entry;
    }
    return best;
}

} // namespace tarnwick::dashboard
